// The driver's failures in the user's words, and the one record every
// client call fails with.
#pragma once

#include <cstdint>
#include <string>

// What kind of failure a client call met.
enum ClientFault {
    kFaultNone = 0,
    kFaultChoice,      // the device choice is unusable: no such device, an unknown
                       // virtual model, an unreadable document
    kFaultDriver,      // an export failed; result holds what it returned
    kFaultTooSmall,    // the area is smaller than one pixel at the resolution
    kFaultNoImageSize, // the scanner announced an image of no size
    kFaultOutOfMemory, // no memory for the rows of a page
};

struct ClientError {
    ClientFault fault = kFaultNone;
    int32_t result = 0; // with kFaultDriver
    std::string text;   // one line, without the program's name
};

// Whether the failure is the user's to mend (a usage error rather than a
// failure of the scanner): a bad device choice, an area too small, or
// parameters the module refuses.
bool IsUsageError(const ClientError& error);

// For a failed export: result is what it returned, doing says what the
// program was doing ("starting the scan").
std::string DescribeDriverFailure(int32_t result, const char* doing);
// The same for the module's open and its capability report, where -1 means
// that there is no scanner.
std::string DescribeOpenFailure(int32_t result, const char* doing);

// The driver failures programs tell apart (the page's API codes, eSCL's
// states).
enum DriverFailureKind { kDriverDeviceError, kDriverNotReady, kDriverOutOfMemory };
DriverFailureKind ClassifyDriverFailure(int32_t result);

// Fills error with a failure of kind fault (kFaultDriver: result and
// doing make the text through DescribeDriverFailure); returns false.
bool SetDriverError(ClientError* error, int32_t result, const char* doing);
bool SetClientError(ClientError* error, ClientFault fault, std::string text);
