// The server's scan jobs: the one that runs and the last few that ended,
// for the job list of ScannerStatus.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <string>

#include "scan_settings.h"

enum JobState { kJobPending, kJobProcessing, kJobCompleted, kJobCanceled, kJobAborted };

struct ScanJob {
    std::string uuid;
    JobSettings settings;
    JobState state;
    std::string reason; // the eSCL JobStateReason once it ended
    int pagesDone;
    time_t created;
    time_t lastActivity; // the last request the client made for it
    // The last page delivered, for ScanImageInfo.
    int32_t pageWidth, pageHeight, pageBytesPerLine;
};

// "/eSCL/ScanJobs/" + uuid.
std::string JobPath(const ScanJob& job);
const char* JobStateName(JobState state);
bool JobEnded(const ScanJob& job);

// The job of that uuid, null when there is none (or it was forgotten).
ScanJob* FindJob(const std::string& uuid);
// The job that has not ended, null when none.
ScanJob* UnfinishedJob();
// Adds a job that waits for its first page; the oldest ended jobs are
// forgotten beyond a few.
ScanJob* AddJob(const JobSettings& settings);
void EndJob(ScanJob* job, JobState state, const char* reason);
// Every job kept, oldest first.
const std::deque<ScanJob>& Jobs();
// Forgets every job (at shutdown).
void ClearJobs();
