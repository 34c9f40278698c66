// The server's scan jobs: the one that runs and the last few that ended,
// for the job list of ScannerStatus.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <string>

#include "escl/escl_settings.h"

enum JobState { kJobPending, kJobProcessing, kJobCompleted, kJobCanceled, kJobAborted };

struct EsclJob {
    std::string uuid;
    EsclJobSettings settings;
    JobState state;
    std::string reason; // the eSCL JobStateReason once it ended
    int pagesDone;
    time_t created;
    time_t lastActivity; // the last request the client made for it, or the
                         // last bytes of a page it took
    std::string owner;   // the address of the client that created it
    // The last page delivered, for ScanImageInfo.
    int32_t pageWidth, pageHeight, pageBytesPerLine;
};

// "/eSCL/ScanJobs/" + uuid.
std::string JobPath(const EsclJob& job);
const char* JobStateName(JobState state);
bool JobEnded(const EsclJob& job);

// The job of that uuid, null when there is none (or it was forgotten).
EsclJob* FindJob(const std::string& uuid);
// The job that has not ended, null when none.
EsclJob* UnfinishedJob();
// Adds a job that waits for its first page; the oldest ended jobs are
// forgotten beyond a few.
EsclJob* AddJob(const EsclJobSettings& settings);
void EndJob(EsclJob* job, JobState state, const char* reason);
// Every job kept, oldest first.
const std::deque<EsclJob>& Jobs();
// Forgets every job (at shutdown).
void ClearJobs();
