// Finding Tesseract's language data before anything is scanned, and the
// Debian package that holds a language that is missing.
#pragma once

#include <string>
#include <vector>

// Checks that every language of languages ("eng", "eng+deu", "osd") is
// installed. *dataDir receives the directory that holds them. false with a
// message naming the package to install.
bool FindOcrLanguages(const std::string& languages, std::string* dataDir, std::string* error);

// The Debian package of a language's data: tesseract-ocr-chi-sim for chi_sim.
std::string OcrLanguagePackage(const std::string& language);

// The languages installed (the names of the .traineddata files of the first
// data directory that holds any), sorted, without the orientation data
// (osd), which recognizes no text.
std::vector<std::string> InstalledOcrLanguages();
