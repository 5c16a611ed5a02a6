/*
 * Admits connections against a fixed number of slots and takes each slot back when its Slot object
 * is destroyed. admit() records a holder under the mutex and returns a Slot with that holder's id;
 * through the Slot the connection reports its progress, and the stage recorded for it decides
 * whether a newcomer may displace it. Cutoffs are shared, so sockets are cut after the mutex has
 * been released.
 */
#include "connection_slots.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace vesk::agent {

namespace {

// "192.168.1.20:52344" → "192.168.1.20"; "[::1]:52344" → "[::1]".
std::string address_of(std::string_view peer) {
    // Without a colon rfind() gives npos, and the whole string is taken as the address.
    return std::string(peer.substr(0, peer.rfind(':')));
}

}  // namespace

// Moving empties other.slots_, so the moved-from Slot's destructor does nothing and the id is
// released once.
Slot::Slot(Slot&& other) noexcept
    : slots_(std::move(other.slots_)), id_(other.id_), cutoff_(std::move(other.cutoff_)) {}

Slot::~Slot() {
    if (slots_)
        slots_->release(id_);
}

void Slot::heard() {
    slots_->set_stage(id_, ConnectionSlots::Stage::handshaking);
}

void Slot::settled() {
    slots_->set_stage(id_, ConnectionSlots::Stage::settled);
}

std::shared_ptr<ConnectionSlots> ConnectionSlots::create(std::size_t slots,
                                                         std::size_t max_unfinished_per_address) {
    return std::shared_ptr<ConnectionSlots>(new ConnectionSlots(slots, max_unfinished_per_address));
}

ConnectionSlots::Admission ConnectionSlots::admit(const std::string& peer, int fd) {
    std::string address = address_of(peer);
    Admission admission;
    std::shared_ptr<Cutoff> displaced;
    auto cutoff = std::make_shared<Cutoff>(fd);
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            admission.closed = true;
            return admission;
        }
        const auto unfinished_here =
            std::count_if(holders_.begin(), holders_.end(), [&](const auto& entry) {
                return entry.second.stage != Stage::settled && entry.second.address == address;
            });
        if (static_cast<std::size_t>(unfinished_here) >= max_unfinished_per_address_)
            return admission;
        if (holders_.size() >= slots_) {
            // A phone sends its first byte as soon as it is connected; one that has not is
            // holding the slot for nothing.
            auto gives_way = std::find_if(holders_.begin(), holders_.end(), [](const auto& entry) {
                return entry.second.stage == Stage::silent;
            });
            if (gives_way == holders_.end()) {
                gives_way = std::find_if(holders_.begin(), holders_.end(), [](const auto& entry) {
                    return entry.second.stage == Stage::handshaking;
                });
            }
            if (gives_way == holders_.end())
                return admission;
            // Both members must be moved out before erase() destroys the holder. The displaced
            // task still has its Slot; its later release() finds no such id and changes nothing.
            admission.displaced = std::move(gives_way->second.peer);
            displaced = std::move(gives_way->second.cutoff);
            holders_.erase(gives_way);
        }
        id = next_id_++;
        holders_.emplace(id, Holder{peer, std::move(address), cutoff, Stage::silent});
    }
    if (displaced)
        displaced->cut(ConnError::refused("gave way to a newer connection"));
    // The Slot shares ownership of this object, which therefore lives until the last Slot is gone.
    admission.slot.emplace(Slot(shared_from_this(), id, std::move(cutoff)));
    return admission;
}

void ConnectionSlots::close(const ConnError& why) {
    std::vector<std::shared_ptr<Cutoff>> cut;
    {
        std::lock_guard lock(mutex_);
        // Set under the same lock as the copying below: a concurrent admit() is either in the list
        // and cut, or refused. Holders stay in the map until their tasks drop their Slots.
        closed_ = true;
        for (const auto& [id, holder] : holders_)
            cut.push_back(holder.cutoff);
    }
    for (const auto& cutoff : cut)
        cutoff->cut(why);
}

void ConnectionSlots::set_stage(std::uint64_t id, Stage stage) {
    std::lock_guard lock(mutex_);
    // A holder that gave way is gone already.
    if (const auto found = holders_.find(id); found != holders_.end())
        found->second.stage = stage;
}

void ConnectionSlots::release(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    holders_.erase(id);
}

}  // namespace vesk::agent
