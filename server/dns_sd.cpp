// The _uscan._tcp advertisement through avahi-client on its threaded poll.
#include "dns_sd.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "escl/escl_documents.h"
#include "escl/escl_icon.h"
#include "image_encoder.h"
#include "listen_address.h"

namespace {

// Everything here is touched only from Avahi's own thread once it runs
// (and before it runs, and after it stopped, from the main thread).
struct DnsSd {
    AvahiThreadedPoll* poll;
    AvahiClient* client;
    // Made by the first Register and then reset and refilled, not replaced. It belongs to client.
    AvahiEntryGroup* group;
    char* name; // avahi_malloc'ed, changes on a name collision
    // A copy, because Register runs again from callbacks long after StartDnsSd has returned.
    ScannerModel model;
    AvahiIfIndex interface;
    AvahiProtocol protocol;
    uint16_t port;
};

DnsSd gDnsSd;

// Declared early because GroupChanged and Register refer to each other.
void Register(AvahiClient* client);

// Receives the outcome of a commit, which arrives some time after Register has returned. A
// collision leads back into Register under another name; a failure is logged and the server goes
// on without the advertisement.
void GroupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void*) {
    if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
        std::fprintf(stderr, "qv70d: advertised as \"%s\" (_uscan._tcp)\n", gDnsSd.name);
    } else if (state == AVAHI_ENTRY_GROUP_COLLISION) {
        // The new name is derived from the old one ("Scanner" becomes "Scanner #2"), so the old
        // string may be freed only after this call.
        char* other = avahi_alternative_service_name(gDnsSd.name);
        avahi_free(gDnsSd.name);
        gDnsSd.name = other;
        std::fprintf(stderr, "qv70d: the name is taken on the network; trying \"%s\"\n", other);
        // Register returns early on a group that is not empty, so the old entry has to go first.
        avahi_entry_group_reset(group);
        Register(avahi_entry_group_get_client(group));
    } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
        std::fprintf(stderr, "qv70d: warning: DNS-SD advertisement failed: %s\n",
                     avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
    }
}

// Adds the service to the group and commits it. It takes the client as an argument because a
// callback can run before StartDnsSd has stored gDnsSd.client.
void Register(AvahiClient* client) {
    if (!gDnsSd.group) gDnsSd.group = avahi_entry_group_new(client, GroupChanged, nullptr);
    if (!gDnsSd.group) return;
    // A group that still holds its service is left alone, so a repeated running state does not add
    // it twice.
    if (!avahi_entry_group_is_empty(gDnsSd.group)) return;
    AvahiStringList* txt = nullptr;
    const char* host = avahi_client_get_host_name_fqdn(client);
    // A std::string must not be built from null, so without a host name base stays empty and
    // adminurl is just "/".
    std::string base =
        host ? "http://" + std::string(host) + ":" + std::to_string(gDnsSd.port) : "";
    for (const std::string& entry : UscanTxtRecord(gDnsSd.model, base))
        txt = avahi_string_list_add(txt, entry.c_str());
    // avahi_string_list_add puts each entry in front: back into their order.
    txt = avahi_string_list_reverse(txt);
    // The null domain and host stand for Avahi's defaults, the local domain and this machine's own
    // name.
    int result = avahi_entry_group_add_service_strlst(
        gDnsSd.group, gDnsSd.interface, gDnsSd.protocol, AvahiPublishFlags(0), gDnsSd.name,
        "_uscan._tcp", nullptr, nullptr, gDnsSd.port, txt);
    avahi_string_list_free(txt);
    // This collision is with a service on the same machine and is reported at once; one with
    // another host on the network reaches GroupChanged later.
    if (result == AVAHI_ERR_COLLISION) {
        char* other = avahi_alternative_service_name(gDnsSd.name);
        avahi_free(gDnsSd.name);
        gDnsSd.name = other;
        avahi_entry_group_reset(gDnsSd.group);
        return Register(client);
    }
    // The commit runs only if the add succeeded, and result then holds the error of whichever call
    // failed.
    if (result < 0 || (result = avahi_entry_group_commit(gDnsSd.group)) < 0)
        std::fprintf(stderr, "qv70d: warning: DNS-SD advertisement failed: %s\n",
                     avahi_strerror(result));
}

// Follows the connection to avahi-daemon. The first call can come from inside avahi_client_new, on
// the main thread, before the poll thread exists.
void ClientChanged(AvahiClient* client, AvahiClientState state, void*) {
    if (state == AVAHI_CLIENT_S_RUNNING) {
        Register(client);
    } else if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) {
        // The host name is in conflict or still being registered, so the service is withdrawn. The
        // emptied group lets the next running state register it again.
        if (gDnsSd.group) avahi_entry_group_reset(gDnsSd.group);
    } else if (state == AVAHI_CLIENT_FAILURE) {
        std::fprintf(stderr, "qv70d: warning: avahi-daemon went away: %s\n",
                     avahi_strerror(avahi_client_errno(client)));
    }
}

// The interface to advertise on: every one for the wildcard address, the
// one of a link-local address's zone, else the one that holds the address
// (lo for the loopback).
AvahiIfIndex InterfaceOf(const sockaddr_storage& address) {
    if (IsWildcardAddress(address)) return AVAHI_IF_UNSPEC;
    const auto* six = reinterpret_cast<const sockaddr_in6*>(&address);
    const auto* four = reinterpret_cast<const sockaddr_in*>(&address);
    // The scope id is already an interface index. The family is tested first because sin6_scope_id
    // has a meaning only in an IPv6 address.
    if (address.ss_family == AF_INET6 && six->sin6_scope_id)
        return static_cast<AvahiIfIndex>(six->sin6_scope_id);
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return AVAHI_IF_UNSPEC;
    AvahiIfIndex found = AVAHI_IF_UNSPEC;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An interface without an address has a null ifa_addr, and the casts below need the family
        // to match.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != address.ss_family) continue;
        bool same =
            address.ss_family == AF_INET6
                ? std::memcmp(&reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr,
                              &six->sin6_addr, sizeof six->sin6_addr) == 0
                : reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr ==
                      four->sin_addr.s_addr;
        if (same) {
            // If no entry matches, found keeps AVAHI_IF_UNSPEC and the service is advertised on
            // all interfaces.
            found = static_cast<AvahiIfIndex>(if_nametoindex(entry->ifa_name));
            break;
        }
    }
    freeifaddrs(list);
    return found;
}

} // namespace

std::vector<std::string> UscanTxtRecord(const ScannerModel& model, const std::string& baseUrl) {
    std::string pdl;
    // The format list ends with a null pointer. Formats a and b become "a,b", with no comma before
    // the first.
    for (const char* const* format = EncoderFormats(); *format; ++format)
        pdl += std::string(pdl.empty() ? "" : ",") + *format;
    // Version, formats, feeder and uuid come from the same sources as in ScannerCapabilitiesXml,
    // so the record and that document agree.
    return {"txtvers=1",
            "ty=" + model.name,
            "note=" + model.makeAndModel,
            "adminurl=" + baseUrl + "/",
            "representation=" + baseUrl + kIconPath,
            "rs=eSCL",
            std::string("vers=") + kEsclVersion,
            "pdl=" + pdl,
            "cs=color,grayscale,binary",
            model.hasFeeder ? "is=platen,adf" : "is=platen",
            "duplex=F",
            "uuid=" + model.uuid};
}

// Fills in the name, model, port, interface and protocol before the client is made, because
// avahi_client_new may already call ClientChanged and through it Register, which reads them. Each
// failure ends in StopDnsSd, which accepts a half-built state.
void StartDnsSd(const ScannerModel& model, const sockaddr_storage& address, bool bothFamilies,
                uint16_t port) {
    gDnsSd.model = model;
    gDnsSd.port = port;
    gDnsSd.interface = InterfaceOf(address);
    // bothFamilies is tested first, since a socket serving both has an address of just one family.
    gDnsSd.protocol = bothFamilies                    ? AVAHI_PROTO_UNSPEC
                      : address.ss_family == AF_INET6 ? AVAHI_PROTO_INET6
                                                      : AVAHI_PROTO_INET;
    gDnsSd.name = avahi_strdup(model.name.c_str());
    gDnsSd.poll = avahi_threaded_poll_new();
    if (!gDnsSd.poll) {
        std::fprintf(stderr, "qv70d: warning: no DNS-SD: out of memory\n");
        return StopDnsSd();
    }
    int error = 0;
    // With no flags set, a daemon that is not running makes this call fail instead of waiting for
    // it.
    gDnsSd.client = avahi_client_new(avahi_threaded_poll_get(gDnsSd.poll), AvahiClientFlags(0),
                                     ClientChanged, nullptr, &error);
    if (!gDnsSd.client) {
        std::fprintf(stderr,
                     "qv70d: warning: the scanner is not advertised with DNS-SD (%s); clients "
                     "must be given its address\n",
                     avahi_strerror(error));
        return StopDnsSd();
    }
    // From here on the callbacks run on the poll's thread, so the main thread must leave gDnsSd
    // alone until StopDnsSd has stopped it.
    if (avahi_threaded_poll_start(gDnsSd.poll) < 0) {
        std::fprintf(stderr, "qv70d: warning: no DNS-SD: its thread did not start\n");
        return StopDnsSd();
    }
}

void StopDnsSd() {
    // Stopping waits for the thread to end, so no callback can use gDnsSd while it is taken apart.
    if (gDnsSd.poll) avahi_threaded_poll_stop(gDnsSd.poll);
    // Freeing the client frees its entry group and withdraws the service.
    if (gDnsSd.client) avahi_client_free(gDnsSd.client);
    // The client was attached to this poll, so the poll is freed after it.
    if (gDnsSd.poll) avahi_threaded_poll_free(gDnsSd.poll);
    avahi_free(gDnsSd.name);
    // The cleared pointers make a second call harmless and let StartDnsSd begin afresh.
    gDnsSd = DnsSd{};
}
