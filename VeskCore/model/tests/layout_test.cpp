/*
 * Checks how pages, tiles and grid sizes are written to JSON and read back. One sample exists
 * twice, as a value from samplePage() and as the text kSampleLayout, so writing is checked by
 * comparing text and reading by comparing values. Refusals are tested mostly by damaging one spot
 * of that text through sampleWith(). A decoder's result is empty when reading fails, so comparing
 * it with a plain value also proves that reading succeeded.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <veskcore/layout.hpp>
#include <veskcore/layout_ops.hpp>

using veskcore::decodeGridSize;
using veskcore::decodeLayout;
using veskcore::decodeLayoutPage;
using veskcore::decodeTile;
using veskcore::encodeJson;
using veskcore::GridSize;
using veskcore::LayoutPage;
using veskcore::Tile;
using veskcore::TileKind;
using veskcore::Uuid;

namespace {

// Both ids are in upper case because the encoder's output is compared with texts built from them,
// character by character.
const std::string kPageId = "5C0F7E39-2D4A-4B7C-9E1F-0A2B3C4D5E6F";
const std::string kTileId = "A1B2C3D4-E5F6-4789-8ABC-DEF012345678";

// The text must be a well-formed id: the optional is dereferenced without a check, which suits the
// constants above.
Uuid uuid(const std::string& text) {
    return *Uuid::fromString(text);
}

// The value that kSampleLayout spells out as text. A change to one needs the same change in the
// other, or the write and read checks disagree.
LayoutPage samplePage() {
    return LayoutPage{uuid(kPageId), "Panel", {Tile{uuid(kTileId), TileKind::cpu, 0, 1, 2, 1}}};
}

// Built from the constants above it, so the order of these definitions matters: within one source
// file such strings are initialised from top to bottom.
const std::string kSampleTile =
    R"({"id":")" + kTileId + R"(","kind":"cpu","x":0,"y":1,"w":2,"h":1})";
const std::string kSampleLayout =
    R"([{"id":")" + kPageId + R"(","title":"Panel","tiles":[)" + kSampleTile + "]}]";

// Replaces the first occurrence of `from` in the sample layout.
std::string sampleWith(const std::string& from, const std::string& to) {
    // Works on a copy, so the shared sample stays intact for the next case.
    std::string text = kSampleLayout;
    const auto at = text.find(from);
    // A pattern that no longer occurs in the sample is reported here by its text. This check does
    // not stop the function, and replace() then throws std::out_of_range for npos.
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

}  // namespace

// Whole texts are compared, so member order, missing blanks and the case of the ids are all fixed
// at once. Empty lists must appear as [] and not be dropped.
TEST(LayoutJson, WritesCompactMembersInOrderWithUpperCaseIds) {
    EXPECT_EQ(encodeJson(std::vector{samplePage()}), kSampleLayout);
    EXPECT_EQ(encodeJson(samplePage().tiles[0]), kSampleTile);
    EXPECT_EQ(encodeJson(GridSize{2, 1}), R"({"w":2,"h":1})");
    EXPECT_EQ(encodeJson(std::vector<LayoutPage>{}), "[]");
    const LayoutPage empty{uuid(kPageId), "Page 1", {}};
    EXPECT_EQ(encodeJson(std::vector{empty}),
              R"([{"id":")" + kPageId + R"(","title":"Page 1","tiles":[]}])");
    EXPECT_EQ(encodeJson(empty), R"({"id":")" + kPageId + R"(","title":"Page 1","tiles":[]})");
}

TEST(LayoutJson, RoundTripsPagesAndAnyTitle) {
    // The default layout supplies realistic pages; the edits below need at least three of them,
    // and a tile on the third.
    auto pages = veskcore::LayoutOps::defaultPages();
    // Mixes characters that JSON must escape (quote, backslash, control characters) with a
    // solidus, which may stay as it is, and with UTF-8 sequences of two and four bytes.
    pages[1].title = "quote\" back\\slash /solidus \x01\x1f caf\xC3\xA9 \xF0\x9F\x98\x80";
    // The two ends of the 64-bit range would lose digits if a number passed through a double on
    // the way.
    pages[2].tiles[0].x = std::numeric_limits<std::int64_t>::min();
    pages[2].tiles[0].w = std::numeric_limits<std::int64_t>::max();
    const std::string text = encodeJson(pages);
    EXPECT_NE(text.find(R"(quote\" back\\slash /solidus \u0001\u001f caf)"), std::string::npos);
    EXPECT_EQ(decodeLayout(text), pages);
    EXPECT_EQ(decodeLayoutPage(encodeJson(pages[1])), pages[1]);
    EXPECT_EQ(decodeTile(encodeJson(pages[2].tiles[0])), pages[2].tiles[0]);
    EXPECT_EQ(decodeGridSize(encodeJson(GridSize{-3, 9})), (GridSize{-3, 9}));
}

TEST(LayoutJson, ReadsOtherOrdersCasesAndExtraMembers) {
    const std::string reordered =
        R"( [ { "tiles" : [ {"h":1,"w":2,"y":1,"x":0,"kind":"cpu","id":")" + kTileId +
        R"(","extra":{"a":[1,null]}} ], "title":"Panel", "version": 3, "id":")" + kPageId +
        "\" } ]\n";
    // Blanks, another member order, a nested unknown member in the tile and an unknown number in
    // the page must all leave the decoded value unchanged.
    EXPECT_EQ(decodeLayout(reordered), std::vector{samplePage()});

    // Turns the ids into lower case. The value must still equal the sample, and writing it again
    // must give the upper-case text.
    std::string lower = kSampleLayout;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'F') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    // Lower-casing also touched nothing but ids: the other texts hold no capitals A to F.
    ASSERT_NE(lower.find("Panel"), std::string::npos);
    const auto decoded = decodeLayout(lower);
    // Stops the test here on failure, since the next lines dereference the result.
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, std::vector{samplePage()});
    EXPECT_EQ(encodeJson(*decoded), kSampleLayout);

    EXPECT_EQ(decodeLayout("[]"), std::vector<LayoutPage>{});
    // Members are matched by name: h comes first in the text, yet the result is 7 by 3. The
    // unknown x may even hold a string.
    EXPECT_EQ(decodeGridSize(R"({"h":3,"w":7,"x":"ignored"})"), (GridSize{7, 3}));
}

TEST(LayoutJson, KeepsAbsurdButReadableNumbers) {
    // Range is the decoder's sole concern here, not sense: the two 64-bit limits, a negative zero
    // that reads as 0, and a negative height all pass. One step beyond either limit is refused in
    // the next test.
    const auto pages = decodeLayout(
        sampleWith(R"("x":0,"y":1,"w":2,"h":1)",
                   R"("x":-9223372036854775808,"y":9223372036854775807,"w":-0,"h":-1)"));
    ASSERT_TRUE(pages);
    const Tile& tile = (*pages)[0].tiles[0];
    EXPECT_EQ(tile.x, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(tile.y, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(tile.w, 0);
    EXPECT_EQ(tile.h, -1);
}

TEST(LayoutJson, OneBadValueAnywhereFailsTheWholeList) {
    struct Case {
        const char* why;
        std::string text;
    };
    // The page object without the list's brackets, used to build lists that hold good pages beside
    // a bad element.
    const std::string good = kSampleLayout.substr(1, kSampleLayout.size() - 2);
    // Numbers must be written as integers: 1.0 and 1e2 are refused although their values are
    // whole, and 9223372036854775808 is refused for being one above the largest 64-bit value. Ids
    // need the full hyphenated form, and kinds must match in case.
    const Case cases[] = {
        {"empty text", ""},
        {"not JSON", "[{"},
        {"trailing text", kSampleLayout + "x"},
        {"two values", kSampleLayout + "[]"},
        {"comment", "/* pages */" + kSampleLayout},
        {"object at the top", good},
        {"page not an object", "[" + good + ",[]]"},
        {"bad page after good ones", "[" + good + "," + good + R"(,{"id":")" + kPageId +
                                         R"(","title":"x","tiles":[{"kind":"cpu"}]}])"},
        {"page without id", sampleWith(R"("id":")" + kPageId + "\",", "")},
        {"page without title", sampleWith(R"("title":"Panel",)", "")},
        {"page without tiles", sampleWith(R"(,"tiles":[)" + kSampleTile + "]", "")},
        {"title not a string", sampleWith(R"("Panel")", "7")},
        {"title null", sampleWith(R"("Panel")", "null")},
        {"tiles not an array", sampleWith("[" + kSampleTile + "]", kSampleTile)},
        {"tile not an object", sampleWith(kSampleTile, "1")},
        {"tile without id", sampleWith(R"("id":")" + kTileId + "\",", "")},
        {"tile without kind", sampleWith(R"("kind":"cpu",)", "")},
        {"tile without x", sampleWith(R"("x":0,)", "")},
        {"tile without y", sampleWith(R"("y":1,)", "")},
        {"tile without w", sampleWith(R"("w":2,)", "")},
        {"tile without h", sampleWith(R"(,"h":1)", "")},
        {"unknown kind", sampleWith(R"("cpu")", R"("gauge")")},
        {"kind in other case", sampleWith(R"("cpu")", R"("CPU")")},
        {"kind not a string", sampleWith(R"("cpu")", "2")},
        {"short page id", sampleWith(kPageId, kPageId.substr(1))},
        {"page id without hyphens", sampleWith(kPageId, "5C0F7E392D4A4B7C9E1F0A2B3C4D5E6F")},
        {"page id with braces", sampleWith(kPageId, "{" + kPageId + "}")},
        {"tile id not hex", sampleWith(kTileId, "G1B2C3D4-E5F6-4789-8ABC-DEF012345678")},
        {"tile id a number", sampleWith("\"" + kTileId + "\"", "1")},
        {"x a string", sampleWith(R"("x":0)", R"("x":"0")")},
        {"x a fraction", sampleWith(R"("x":0)", R"("x":0.5)")},
        {"x written with a fraction", sampleWith(R"("x":0)", R"("x":1.0)")},
        {"x with an exponent", sampleWith(R"("x":0)", R"("x":1e2)")},
        {"x past the top", sampleWith(R"("x":0)", R"("x":9223372036854775808)")},
        {"x past the bottom", sampleWith(R"("x":0)", R"("x":-9223372036854775809)")},
        {"x far too large", sampleWith(R"("x":0)", R"("x":1e400)")},
        {"x true", sampleWith(R"("x":0)", R"("x":true)")},
        {"x null", sampleWith(R"("x":0)", R"("x":null)")},
        {"h an array", sampleWith(R"("h":1)", R"("h":[1])")},
        {"invalid UTF-8 in a title", sampleWith("Panel", "Pan\xC3")},
        {"unescaped control character", sampleWith("Panel", "Pa\x01nel")},
    };
    for (const Case& c : cases) {
        // The label names the failing row, since the damaged texts look much alike.
        EXPECT_FALSE(decodeLayout(c.text)) << c.why << ": " << c.text;
    }
    // The control case: the untouched sample decodes, so the refusals above come from the damage
    // and not from the sample.
    EXPECT_TRUE(decodeLayout(kSampleLayout));
    EXPECT_FALSE(decodeTile(R"({"id":")" + kTileId + R"(","kind":"cpu","x":0,"y":1,"w":2})"));
    EXPECT_FALSE(decodeGridSize(R"({"w":2})"));
    EXPECT_FALSE(decodeGridSize(R"([2,1])"));
    // A list is refused where a single page object is expected, even though it holds one good
    // page.
    EXPECT_FALSE(decodeLayoutPage(kSampleLayout));
}
