// The scan page's jobs: the one job the page runs (a preview, a scan, a
// feeder batch), scanned a chunk of rows at a time while its event stream is
// read, its progress, and its result files. Every call comes from the one
// thread that serves HTTP.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "image_encoder.h"
#include "output_format.h"
#include "page/page_output.h"
#include "page/page_settings.h"

enum PageJobState { kPageJobScanning, kPageJobDone, kPageJobFailed, kPageJobCancelled };

struct PageResult {
    std::string path; // in the server's private folder
    OutputFormat format;
    int64_t bytes;
    int32_t pages;
    int32_t width, height; // of the first page
};

struct PageJob {
    std::string id;
    PageJobSettings settings;
    PageJobState state;
    std::string errorCode; // "device-error", "not-ready", "no-paper", "out-of-memory" ...
    std::string errorMessage;
    // The page under way or the last one, from 1; 0 before the first. Pages
    // left out as blank are not counted: they are in blankPages.
    int32_t page;
    int32_t lines;  // rows of that page scanned
    int32_t height; // rows announced for it
    int32_t blankPages;
    std::vector<PageResult> results;
    time_t lastActivity;
    bool followed; // its event stream is open
};

// Why a job was not started: the HTTP status, the API's code and a reason.
struct PageJobRefusal {
    int status;
    std::string code;
    std::string message;
};

// Sets up the jobs; result files go into a new private folder under
// $TMPDIR (else /tmp). false with a message.
bool StartPageJobs(std::string* error);
// Ends a job under way, removes every result file (the session's too) and
// the folder.
void StopPageJobs();
// The private folder the result files go in.
const std::string& PageResultsFolder();

// Starts a job, which takes the scanner until it ends; the previous job and
// its files are forgotten. false with the refusal (busy, no paper, a format
// this build does not write).
bool CreatePageJob(const PageJobSettings& settings, PageJob** job, PageJobRefusal* refusal);
// The job of that id, null when there is none (only the latest is kept).
PageJob* FindPageJob(const std::string& id);
// Scans the next chunk of rows (starting and ending pages as needed).
// false once the job has ended.
bool AdvancePageJob(PageJob* job);
// Ends a scanning job: the scan is ended properly and a file not complete
// is removed, but for a feeder batch's file of many pages, which keeps the
// pages completed before in a valid file (the files of pages completed
// before stay too). state is kPageJobCancelled (the user's Cancel) or
// kPageJobFailed (its client went away; code and message say so, and the
// message how many pages a file kept).
void StopPageJob(PageJob* job, PageJobState state, const char* code, const char* message);
// Forgets an ended job and removes its files.
void ForgetPageJob(PageJob* job);

// The job's percentage: of the page under way, 100 once done.
int32_t PageJobProgress(const PageJob& job);
const char* PageJobStateName(PageJobState state);
