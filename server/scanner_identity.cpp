// The served scanner's identity: INQUIRY through the platform's candidate
// descriptions, the machine key from the state directory or the machine
// id, and the UUID hashed from both.
#include "scanner_identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "qv70_platform.h"

namespace {

std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// 32 hexadecimal digits from the system's random source; "" when it fails.
std::string RandomKey() {
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    unsigned char bytes[16];
    ssize_t got = read(fd, bytes, sizeof bytes);
    close(fd);
    if (got != static_cast<ssize_t>(sizeof bytes)) return "";
    std::string key;
    char hex[3];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        key += hex;
    }
    return key;
}

// The key kept in folder, made when there is none yet. "" when it can be
// neither read nor made.
std::string KeptKey(const std::string& folder) {
    std::string path = folder + "/machine-key";
    std::string key = FirstLine(path);
    if (key.size() >= 16) return key;
    key = RandomKey();
    if (key.empty()) return "";
    // Written beside and renamed, so that a crash leaves no half a key.
    std::string part = path + ".new";
    {
        std::ofstream out(part, std::ios::trunc);
        out << key << '\n';
        if (!out.flush()) {
            std::remove(part.c_str());
            return "";
        }
    }
    if (std::rename(part.c_str(), path.c_str()) != 0) {
        std::remove(part.c_str());
        return "";
    }
    return key;
}

} // namespace

ScannerIdentity DescribeOpenScanner() {
    ScannerIdentity identity;
    for (int index = 0; index < kCandidateCount; ++index) {
        CandidateDescription d;
        if (!PlatformDescribeCandidate(index, &d) || !d.supported) continue;
        identity.vendor = d.vendor;
        identity.product = d.product;
        identity.revision = d.revision;
        identity.path = d.path;
        break;
    }
    return identity;
}

std::string MachineKey() {
    const char* state = std::getenv("STATE_DIRECTORY");
    if (state && *state) {
        // systemd lists several folders separated by colons: the first.
        std::string folder(state);
        folder = folder.substr(0, folder.find(':'));
        std::string key = KeptKey(folder);
        if (!key.empty()) return "key " + key;
        std::fprintf(stderr, "qv70d: warning: no key could be kept in %s; using the machine id\n",
                     folder.c_str());
    }
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::string id = FirstLine(path);
        if (!id.empty()) return "machine " + id;
    }
    std::fprintf(stderr, "qv70d: warning: this machine has no machine id; its scanner's UUID is "
                         "that of any other such machine (give one with --uuid)\n");
    return "";
}

std::string ScannerUuid(const std::string& machineKey, const ScannerIdentity& identity,
                        const ScannerChoice& choice) {
    std::string text = "qv70d\n" + machineKey + "\n" + identity.vendor + "\n" + identity.product +
                       "\n" + identity.revision + "\n" + identity.path + "\n" + choice.device;
    if (choice.device == "virtual") text += "\n" + choice.virtualScanner.model;
    return DeriveUuid(text);
}

std::string DeriveUuid(const std::string& text) {
    // Two FNV-1a hashes with different offsets give the 128 bits.
    uint64_t a = 0xcbf29ce484222325ull;
    uint64_t b = 0x84222325cbf29ce4ull;
    for (unsigned char c : text) {
        a = (a ^ c) * 0x100000001b3ull;
        b = (b ^ c) * 0x100000001b3ull;
    }
    uint8_t bytes[16];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<uint8_t>(a >> (56 - 8 * i));
        bytes[8 + i] = static_cast<uint8_t>(b >> (56 - 8 * i));
    }
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x50); // name-based
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant
    char out[37];
    std::snprintf(out, sizeof out,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return out;
}
