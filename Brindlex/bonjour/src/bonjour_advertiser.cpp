#include <brindlex/bonjour/bonjour_advertiser.hpp>

#include <arpa/inet.h>
#include <dns_sd.h>
#include <stdlib.h>

#include <string>

#include <QSocketNotifier>

#include <brindlex/runtime/log.hpp>

namespace brindlex {

namespace {

// Avahi's DNS-SD library warns on standard error, at its first use, unless this is set. Set while
// the program is still starting, before any thread could read the environment.
[[maybe_unused]] const int quietAvahi = ::setenv("AVAHI_COMPAT_NOWARN", "1", 0);

void registered(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char* name,
                const char*, const char*, void*) {
    if (error != kDNSServiceErr_NoError) {
        Log::bonjour.error("registration failed: " + std::to_string(error));
    } else {
        Log::bonjour.info("registered " + std::string(name));
    }
}

}  // namespace

// The reference, and the main thread's watch on its socket: Avahi's library has no dispatch
// queues, so its replies are read when the socket turns readable.
struct BonjourAdvertiser::Registration {
    explicit Registration(DNSServiceRef ref) : ref(ref) {}
    ~Registration() {
        notifier.reset();  // before the socket it watches is closed
        DNSServiceRefDeallocate(ref);
    }

    // Kept working when the attachment fails, as a registration that merely never replies.
    DNSServiceErrorType attachToMainThread() {
        const int fd = DNSServiceRefSockFD(ref);
        if (fd < 0) {
            return kDNSServiceErr_BadParam;
        }
        notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated,
                         [ref = ref] { DNSServiceProcessResult(ref); });
        return kDNSServiceErr_NoError;
    }

    DNSServiceRef ref;
    std::unique_ptr<QSocketNotifier> notifier;
};

std::unique_ptr<BonjourAdvertiser> BonjourAdvertiser::create(std::string_view name,
                                                             std::string_view type,
                                                             std::uint16_t port) {
    const std::string nameText(name);
    const std::string typeText(type);
    DNSServiceRef ref = nullptr;
    // Flags 0: the system renames the instance on a conflict with another computer.
    const DNSServiceErrorType error =
        DNSServiceRegister(&ref, 0, 0, nameText.c_str(), typeText.c_str(), nullptr, nullptr,
                           htons(port), 0, nullptr, registered, nullptr);
    if (error != kDNSServiceErr_NoError || ref == nullptr) {
        Log::bonjour.error("DNSServiceRegister returned " + std::to_string(error));
        return nullptr;
    }
    auto registration = std::make_unique<Registration>(ref);
    if (const DNSServiceErrorType attached = registration->attachToMainThread();
        attached != kDNSServiceErr_NoError) {
        Log::bonjour.error("DNSServiceSetDispatchQueue returned " + std::to_string(attached));
    }
    Log::bonjour.info("advertising " + nameText + " " + typeText + " port " + std::to_string(port));
    return std::unique_ptr<BonjourAdvertiser>(new BonjourAdvertiser(std::move(registration)));
}

BonjourAdvertiser::BonjourAdvertiser(std::unique_ptr<Registration> ref) : ref_(std::move(ref)) {}

BonjourAdvertiser::~BonjourAdvertiser() = default;

}  // namespace brindlex
