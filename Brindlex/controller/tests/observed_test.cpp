/*
 * Checks when an observed field tells its listeners of a change: setting an equal value is silent,
 * while modifying in place notifies even if nothing differs.
 */
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <QImage>

#include <brindlex/controller/observed.hpp>

namespace brindlex {
namespace {

// Counts the signals sent while change runs. The connection is cut before returning because the
// slot writes to a local variable, and a later signal would reach it after its end.
int notificationsOf(ObservedSignal& field, const std::function<void()>& change) {
    int count = 0;
    const auto connection = QObject::connect(&field, &ObservedSignal::changed, [&] { ++count; });
    change();
    QObject::disconnect(connection);
    return count;
}

TEST(Observed, AWholeValueNotifiesOnlyWhenItDiffersAndAnInPlaceChangeAlways) {
    Observed<std::map<std::string, int>> map;
    EXPECT_EQ(notificationsOf(map, [&] { map.set({{"a", 1}}); }), 1);
    EXPECT_EQ(notificationsOf(map, [&] { map.set({{"a", 1}}); }), 0);
    EXPECT_EQ(notificationsOf(map, [&] { map.modify([](auto& m) { m["a"] = 1; }); }), 1);
    EXPECT_EQ(notificationsOf(map, [&] { map.set({{"a", 2}}); }), 1);
    EXPECT_EQ(map->at("a"), 2);
}

TEST(Observed, PicturesCompareByTheirPixels) {
    const auto picture = [](Qt::GlobalColor color) {
        QImage image(3, 2, QImage::Format_ARGB32);
        image.fill(color);
        return image;
    };
    Observed<std::map<std::string, QImage>> shots({{"tile-2x1", picture(Qt::red)}});
    // The two red pictures are separate images with their own memory, so silence here shows that
    // contents are compared.
    EXPECT_EQ(notificationsOf(shots, [&] { shots.set({{"tile-2x1", picture(Qt::red)}}); }), 0);
    EXPECT_EQ(notificationsOf(shots, [&] { shots.set({{"tile-2x1", picture(Qt::blue)}}); }), 1);
}

}  // namespace
}  // namespace brindlex
