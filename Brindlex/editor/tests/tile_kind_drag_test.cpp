// What a tile kind dragged from the palette carries, and which drops the canvas reads a kind from.
#include <memory>

#include <gtest/gtest.h>

#include <QUrl>

#include <brindlex/editor/tile_kind_drag.hpp>

namespace brindlex {
namespace {

using veskcore::TileKind;

TEST(TileKindDrag, CarriesTheRawValueUnderTheAppsOwnTypeAndAsText) {
    const std::unique_ptr<QMimeData> data(tileKindMimeData(TileKind::topApps));
    EXPECT_EQ(data->formats(), (QStringList{tileKindMimeType, "text/plain"}));
    EXPECT_EQ(data->data(tileKindMimeType), "topApps");
    EXPECT_EQ(data->text(), "topApps");
    EXPECT_EQ(droppedTileKind(data.get()), "topApps");
}

TEST(TileKindDrag, OnlyADropOfTheAppsOwnTypeNamesAKind) {
    struct Case {
        const char* what;
        std::function<void(QMimeData&)> fill;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"a kind's name as text from elsewhere", [](QMimeData& d) { d.setText("cpu"); },
         std::nullopt},
        {"a file", [](QMimeData& d) { d.setUrls({QUrl("file:///tmp/cpu")}); }, std::nullopt},
        {"nothing", [](QMimeData&) {}, std::nullopt},
        // What it names is the editor's to judge, as for any drop.
        {"the app's type naming no kind",
         [](QMimeData& d) { d.setData(tileKindMimeType, "Hello"); }, "Hello"},
        {"the app's type beside other text",
         [](QMimeData& d) {
             d.setText("memory");
             d.setData(tileKindMimeType, "cpu");
         },
         "cpu"},
    };
    for (const Case& c : cases) {
        QMimeData data;
        c.fill(data);
        EXPECT_EQ(droppedTileKind(&data), c.expected) << c.what;
    }
    EXPECT_EQ(droppedTileKind(nullptr), std::nullopt);
}

}  // namespace
}  // namespace brindlex
