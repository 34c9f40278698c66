// The private folder of a server's scan results, under $TMPDIR (else
// /tmp): made at start (mode 0700, named qv70d-XXXXXX) and locked for the
// life of the process, so that the folders of earlier runs whose server is
// gone (killed, crashed) can be told apart and removed.
#pragma once

#include <string>

// Removes the folders of servers that are gone from base, then makes and
// locks a folder of this one in it. false with a message.
bool MakeResultsFolder(const std::string& base, std::string* folder, std::string* error);

// The folders of earlier runs in base that are no longer locked, with what
// they hold, removed; their count. Only folders of this user named as
// MakeResultsFolder names them are touched, and only the files in them.
int RemoveOrphanedResultsFolders(const std::string& base);
