/*
 * Keeps one running byte count per phone, beside a list of places from oldest to newest and a map
 * from each place to its list node and cost. The node kept in the map lets a place be moved
 * without searching the list. No picture is held here: the caller must erase the places that store
 * returns from its own maps, or the count and the pictures drift apart.
 */
#include "picture_budget.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace brindlex {

std::size_t PictureBudget::cost(const QImage& picture, const std::string& key) {
    return std::max(static_cast<std::size_t>(picture.sizeInBytes()), std::size_t{64} << 10) +
           key.size();
}

std::vector<PictureBudget::Place> PictureBudget::store(const std::string& spki, Place place,
                                                       std::size_t bytes) {
    Phone& phone = phones_[spki];
    // Storing a known place again replaces its cost and makes it newest, so a 2 MB picture
    // replaced by a 3 MB one adds 1 MB, not 3.
    if (const auto known = phone.costs.find(place); known != phone.costs.end()) {
        phone.bytes -= known->second.second;
        phone.order.erase(known->second.first);
        phone.costs.erase(known);
    }
    phone.order.push_back(place);
    // The list took its copy of the place one line earlier, so it may be moved from here; the new
    // node is the last one.
    phone.costs.emplace(std::move(place), std::pair(std::prev(phone.order.end()), bytes));
    phone.bytes += bytes;

    std::vector<Place> dropped;
    // The last entry stays even when it alone exceeds the limit. With 60 MB kept and 10 MB stored,
    // places go from the front until at most 64 MB is left.
    while (phone.bytes > limit && phone.order.size() > 1) {
        const auto oldest = phone.costs.find(phone.order.front());
        phone.bytes -= oldest->second.second;
        phone.costs.erase(oldest);
        dropped.push_back(std::move(phone.order.front()));
        phone.order.pop_front();
    }
    return dropped;
}

void PictureBudget::forget(const std::string& spki) {
    phones_.erase(spki);
}

}  // namespace brindlex
