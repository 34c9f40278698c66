// The job list: uuids, states and the few ended jobs kept.
#include "escl/escl_jobs.h"

#include <sys/random.h>

#include <cstdio>

namespace {

// Ended jobs kept for the job list.
constexpr size_t kKeptJobs = 10;

// A deque, because adding at the back and dropping at the front leave pointers to the other jobs
// valid; callers hold EsclJob pointers.
std::deque<EsclJob> gJobs;

std::string RandomUuid() {
    uint8_t bytes[16] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy yet: the time and a counter still keep uuids apart.
        static uint32_t counter = 0;
        uint64_t now = static_cast<uint64_t>(time(nullptr));
        for (int i = 0; i < 8; ++i)
            bytes[i] = static_cast<uint8_t>(now >> (8 * i));
        ++counter;
        for (int i = 0; i < 4; ++i)
            bytes[8 + i] = static_cast<uint8_t>(counter >> (8 * i));
    }
    // Sets the version 4 and variant bits of a random UUID: 0xff becomes 0x4f here and 0xbf in
    // byte 8.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
    // 32 hex digits, 4 hyphens and the terminating null.
    char out[37];
    std::snprintf(out, sizeof out,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return out;
}

} // namespace

std::string JobPath(const EsclJob& job) {
    return "/eSCL/ScanJobs/" + job.uuid;
}

const char* JobStateName(JobState state) {
    switch (state) {
    case kJobPending:
        return "Pending";
    case kJobProcessing:
        return "Processing";
    case kJobCompleted:
        return "Completed";
    case kJobCanceled:
        return "Canceled";
    case kJobAborted:
        return "Aborted";
    }
    // Reached only for a value outside the enum.
    return "Aborted";
}

bool JobEnded(const EsclJob& job) {
    return job.state == kJobCompleted || job.state == kJobCanceled || job.state == kJobAborted;
}

EsclJob* FindJob(const std::string& uuid) {
    for (EsclJob& job : gJobs)
        if (job.uuid == uuid) return &job;
    return nullptr;
}

EsclJob* UnfinishedJob() {
    for (EsclJob& job : gJobs)
        if (!JobEnded(job)) return &job;
    return nullptr;
}

EsclJob* AddJob(const EsclJobSettings& settings) {
    // Ten jobs with an ended one in front become nine, then ten again with the new one. An
    // unfinished job in front stops the loop, so it is never dropped.
    while (gJobs.size() >= kKeptJobs && JobEnded(gJobs.front()))
        gJobs.pop_front();
    // Zeroes pagesDone, which the handlers test to tell whether a page was delivered.
    EsclJob job{};
    job.uuid = RandomUuid();
    job.settings = settings;
    job.state = kJobPending;
    job.created = job.lastActivity = time(nullptr);
    gJobs.push_back(job);
    return &gJobs.back();
}

// Only records the outcome; FinishJob also releases the scanner. The reason must not be null, as
// it is copied into a string.
void EndJob(EsclJob* job, JobState state, const char* reason) {
    job->state = state;
    job->reason = reason;
}

const std::deque<EsclJob>& Jobs() {
    return gJobs;
}

// Invalidates every EsclJob pointer handed out.
void ClearJobs() {
    gJobs.clear();
}
