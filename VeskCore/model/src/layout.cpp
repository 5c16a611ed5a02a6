/*
 * Turns sizes, tiles and pages into compact JSON text and back. Writing nests the toJson overloads
 * from page to tile and ends in dump. Reading starts in parse; then readPage, readTile and
 * readGridSize check the tree by way of member, readString, readInteger and readUuid. A failure at
 * any depth travels up as an empty optional or a null pointer, so a half-read layout is never
 * returned. The string and member readers point into the parsed tree, which each decode function
 * keeps alive until the values have been copied out.
 */
#include <veskcore/layout.hpp>

#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include <veskcore/detail/hash.hpp>

namespace veskcore {

namespace {

// Writing keeps members in the order they are set, which is the order the phone is sent. Reading
// needs no order, and a plain map keeps lookups cheap in objects with many members.
using Json = nlohmann::ordered_json;
using ReadJson = nlohmann::json;

Json toJson(const GridSize& size) {
    Json json;
    json["w"] = size.w;
    json["h"] = size.h;
    return json;
}

// The order of these assignments is the order in the text. Moving one changes the bytes the phone
// gets, though the readers here look members up by name and would still accept them.
Json toJson(const Tile& tile) {
    Json json;
    json["id"] = tile.id.uuidString();
    json["kind"] = tile.kind.rawValue();
    json["x"] = tile.x;
    json["y"] = tile.y;
    json["w"] = tile.w;
    json["h"] = tile.h;
    return json;
}

Json toJson(const LayoutPage& page) {
    // Starting from an explicit array makes a page without tiles write "tiles":[]; a
    // default-constructed value would be written as null, which readPage refuses.
    Json tiles = Json::array();
    for (const Tile& tile : page.tiles) {
        tiles.push_back(toJson(tile));
    }
    Json json;
    json["id"] = page.id.uuidString();
    json["title"] = page.title;
    json["tiles"] = std::move(tiles);
    return json;
}

std::string dump(const Json& json) {
    // A title that is not valid UTF-8 (only the app itself could make one) is written with
    // replacement characters rather than failing the whole layout.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<ReadJson> parse(std::string_view text) {
    // With exceptions turned off, bad syntax, empty text or extra text after the value yields a
    // discarded value, which must be tested before use.
    ReadJson json = ReadJson::parse(text, nullptr, false);
    if (json.is_discarded()) {
        return std::nullopt;
    }
    return json;
}

// Null means the member is absent. A member written as JSON null gives a valid pointer and then
// fails the caller's type check.
const ReadJson* member(const ReadJson& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Only integers written as such: a fraction or an exponent would reach us as a rounded double.
std::optional<std::int64_t> readInteger(const ReadJson& object, const char* name) {
    const ReadJson* value = member(object, name);
    if (value == nullptr) {
        return std::nullopt;
    }
    // This test must come first: the library stores 5 as unsigned and -5 as signed, but
    // is_number_integer is true for both. Without it 9223372036854775808, one above the signed
    // maximum, would reach the signed conversion below.
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(u);
    }
    if (value->is_number_integer()) {
        return value->get<std::int64_t>();
    }
    // Integers too large for 64 bits also end here, because the library stores them as floating
    // point.
    return std::nullopt;
}

const std::string* readString(const ReadJson& object, const char* name) {
    const ReadJson* value = member(object, name);
    if (value == nullptr || !value->is_string()) {
        return nullptr;
    }
    return &value->get_ref<const std::string&>();
}

std::optional<Uuid> readUuid(const ReadJson& object, const char* name) {
    const std::string* text = readString(object, name);
    if (text == nullptr) {
        return std::nullopt;
    }
    return Uuid::fromString(*text);
}

std::optional<GridSize> readGridSize(const ReadJson& json) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto w = readInteger(json, "w");
    const auto h = readInteger(json, "h");
    // These test whether a number was read, not its value: a width of 0 passes.
    if (!w || !h) {
        return std::nullopt;
    }
    return GridSize{*w, *h};
}

std::optional<Tile> readTile(const ReadJson& json) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto id = readUuid(json, "id");
    const std::string* kindText = readString(json, "kind");
    const auto kind = kindText ? TileKind::fromRawValue(*kindText) : std::nullopt;
    const auto x = readInteger(json, "x");
    const auto y = readInteger(json, "y");
    const auto w = readInteger(json, "w");
    const auto h = readInteger(json, "h");
    // Nothing is compared with the grid here, so a tile at x = 50 or with w = 0 decodes; the
    // placement code has to cope with it.
    if (!id || !kind || !x || !y || !w || !h) {
        return std::nullopt;
    }
    // The values follow the member order of Tile. Swapping two of the integers would still
    // compile.
    return Tile{*id, *kind, *x, *y, *w, *h};
}

std::optional<LayoutPage> readPage(const ReadJson& json) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto id = readUuid(json, "id");
    const std::string* title = readString(json, "title");
    const ReadJson* tiles = member(json, "tiles");
    if (!id || title == nullptr || tiles == nullptr || !tiles->is_array()) {
        return std::nullopt;
    }
    LayoutPage page{*id, *title, {}};
    page.tiles.reserve(tiles->size());
    for (const ReadJson& element : *tiles) {
        auto tile = readTile(element);
        if (!tile) {
            return std::nullopt;
        }
        page.tiles.push_back(std::move(*tile));
    }
    return page;
}

}  // namespace

std::string encodeJson(const GridSize& size) {
    return dump(toJson(size));
}
std::string encodeJson(const Tile& tile) {
    return dump(toJson(tile));
}
std::string encodeJson(const LayoutPage& page) {
    return dump(toJson(page));
}

std::string encodeJson(const std::vector<LayoutPage>& pages) {
    // As with tiles, an explicit array makes an empty list come out as [] and not as null.
    Json json = Json::array();
    for (const LayoutPage& page : pages) {
        json.push_back(toJson(page));
    }
    return dump(json);
}

std::optional<GridSize> decodeGridSize(std::string_view json) {
    const auto parsed = parse(json);
    return parsed ? readGridSize(*parsed) : std::nullopt;
}

std::optional<Tile> decodeTile(std::string_view json) {
    const auto parsed = parse(json);
    return parsed ? readTile(*parsed) : std::nullopt;
}

std::optional<LayoutPage> decodeLayoutPage(std::string_view json) {
    const auto parsed = parse(json);
    return parsed ? readPage(*parsed) : std::nullopt;
}

// The text [] gives an empty list, which callers can tell apart from the empty optional of a
// failed read.
std::optional<std::vector<LayoutPage>> decodeLayout(std::string_view json) {
    const auto parsed = parse(json);
    if (!parsed || !parsed->is_array()) {
        return std::nullopt;
    }
    std::vector<LayoutPage> pages;
    pages.reserve(parsed->size());
    for (const ReadJson& element : *parsed) {
        auto page = readPage(element);
        if (!page) {
            return std::nullopt;
        }
        pages.push_back(std::move(*page));
    }
    return pages;
}

}  // namespace veskcore

// Takes in the same members that operator== compares, tiles in list order, so equal pages get
// equal hashes.
std::size_t std::hash<veskcore::LayoutPage>::operator()(
    const veskcore::LayoutPage& page) const noexcept {
    std::size_t seed = 0;
    veskcore::detail::hashCombine(seed, page.id);
    veskcore::detail::hashCombine(seed, page.title);
    for (const veskcore::Tile& tile : page.tiles) {
        veskcore::detail::hashCombine(seed, tile);
    }
    return seed;
}
