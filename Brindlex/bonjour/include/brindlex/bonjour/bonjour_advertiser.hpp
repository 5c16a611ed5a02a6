#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <brindlex/desktop/advertisement.hpp>

namespace brindlex {

// The DNS Service Discovery registration of one service (on Linux through Avahi's DNS-SD
// library): an instance name, a service type and a port, on every interface, in the default
// domain, with an empty TXT record. Made and destroyed on the main thread, whose event loop then
// receives the registration's reply; a name taken elsewhere on the network is renamed by the
// system ("<name> #2"), and only logged. Logs to the "bonjour" category.
class BonjourAdvertiser final : public Advertisement {
  public:
    // None when the system refuses the registration at once (no daemon, a name that is not a
    // valid label, a name that another program of this computer holds).
    static std::unique_ptr<BonjourAdvertiser> create(std::string_view name, std::string_view type,
                                                     std::uint16_t port);
    ~BonjourAdvertiser() override;
    BonjourAdvertiser(const BonjourAdvertiser&) = delete;
    BonjourAdvertiser& operator=(const BonjourAdvertiser&) = delete;

  private:
    struct Registration;
    explicit BonjourAdvertiser(std::unique_ptr<Registration> ref);

    std::unique_ptr<Registration> ref_;
};

}  // namespace brindlex
