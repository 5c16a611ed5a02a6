// Phone layouts, mirror requests, and mirror frames cut into one picture per tile: the part on its
// own with a fake agent, then within the controller.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <veskcore/layout_ops.hpp>

#include <brindlex/controller-doubles/controller_fixture.hpp>
#include <brindlex/controller-doubles/fake_vesk_agent.hpp>

namespace brindlex {
namespace {

using Strings = std::vector<std::string>;
using veskcore::LayoutPage;
using veskcore::MirrorFrameRecord;
using veskcore::Tile;
using veskcore::TileKind;
using veskcore::Uuid;

const std::string phone(64, 'b');

// A picture whose every pixel tells where it lies, so that a cut shows where it was taken.
QImage coordinatePicture(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Red and green hold the low eight bits of x and y, blue the rest: four bits for each,
            // so the picture may be up to 4096 pixels either way. Pixel (425, 246) becomes red
            // 169, green 246, blue 16. Writing whole QRgb values into the line needs a format of
            // 32 bits per pixel, as chosen above.
            line[x] = qRgb(x % 256, y % 256, (x / 256) * 16 + y / 256);
        }
    }
    return picture;
}

// Undoes the packing above: red 169, green 246, blue 16 give x = 169 + 256 * 1 = 425 and y = 246 +
// 256 * 0 = 246. It works only while a cut copies pixels exactly; scaling or blending would yield
// other places.
QPoint whereTaken(const QImage& cut, QPoint pixel) {
    const QRgb colour = cut.pixel(pixel);
    return {qRed(colour) + 256 * (qBlue(colour) / 16), qGreen(colour) + 256 * (qBlue(colour) % 16)};
}

// The picture's rectangle that a cut came from, read from its corner pixels.
QRect sourceOf(const QImage& cut) {
    // Built from two corners, which QRect takes as both inside the rectangle. Corners (212, 123)
    // and (507, 319) thus make a size of 296 x 197, equal to that of the cut.
    return {whereTaken(cut, {0, 0}), whereTaken(cut, {cut.width() - 1, cut.height() - 1})};
}

// The page height is half the width, so a picture made half as high as it is wide has one scale
// for both directions. The first member stays empty, because the tests hand over the picture
// itself beside the record.
MirrorFrameRecord frame(double width, double gridX, double gridY, double gridWidth,
                        double gridHeight, double gap, std::uint32_t page) {
    return {{}, width, width / 2, gridX, gridY, gridWidth, gridHeight, gap, page};
}

// The geometry of the phone's worked example: a 700-point page whose grid sits at (10, 20).
MirrorFrameRecord example(std::uint32_t page = 0) {
    return frame(700, 10, 20, 700, 300, 10, page);
}

// A new random id each time, so two tiles made here get different keys even at the same size.
// Tests that need one id twice copy it from a tile.
Tile tileAt(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
    return Tile{Uuid::random(), TileKind::cpu, x, y, w, h};
}

// The part on its own, a fake agent attached.
class PhoneLayoutsTest : public ::testing::Test {
  protected:
    // Also called by a test to start over with an empty PhoneLayouts; the log is the same one and
    // is not cleared.
    void SetUp() override {
        layouts_ = std::make_unique<PhoneLayouts>();
        layouts_->attach(std::make_shared<FakeVeskAgent>(log_, std::make_shared<AgentScript>()));
    }

    // The pages go in as JSON text, the way a phone's layout arrives, so the decoding is part of
    // what these tests run through.
    void givePages(const std::vector<LayoutPage>& pages) {
        layouts_->receiveLayout(phone, veskcore::encodeJson(pages));
    }

    // A phone without any pictures and a tile without one both give nullopt.
    std::optional<QImage> shot(const Tile& tile) const {
        const auto& all = *layouts_->tileShots();
        const auto phoneShots = all.find(phone);
        if (phoneShots == all.end()) {
            return std::nullopt;
        }
        const auto found = phoneShots->second.find(tileKey(tile));
        return found == phoneShots->second.end() ? std::nullopt : std::optional(found->second);
    }

    std::vector<std::string> agentCalls() const { return log_->lines(); }

    std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
    std::unique_ptr<PhoneLayouts> layouts_;
};

// Neither the position nor the kind is part of the key, so a tile that moves keeps its picture,
// while a new size makes a new key.
TEST(TileKey, IsTheUpperCaseIdAndTheSize) {
    const Tile tile{
        *Uuid::fromString("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"), TileKind::cpu, 0, 0, 3, 2};
    EXPECT_EQ(tileKey(tile), "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D-3x2");
}

TEST_F(PhoneLayoutsTest, CutsEachTileWhereThePhoneDrewIt) {
    struct Case {
        const char* name;
        MirrorFrameRecord frame;
        int pictureWidth;
        Tile tile;
        QRect expected;
    };
    // The grid is 7 by 3, so a cell is (700 - 6 * 10) / 7 = 91.43 points wide and (300 - 2 * 10) /
    // 3 = 93.33 high. At scale 1 the tile runs from 212.857 to 507.143, cut as 212 to 508, hence
    // 296 wide; at scale 2 from 425.71 to 1014.29, cut as 425 to 1015, hence 590. In the clipped
    // case it starts at 584.29 and would end at 1148.57, so the picture's 700 bounds it and 116
    // columns remain.
    const Case cases[] = {
        // Cells of 91.43 × 93.33 points: (212.857, 123.333, 294.286, 196.667) in points.
        {"scale 2", example(), 1400, tileAt(2, 1, 3, 2), {425, 246, 590, 394}},
        {"scale 1 rounds outwards", example(), 700, tileAt(2, 1, 3, 2), {212, 123, 296, 197}},
        {"first cell", example(), 700, tileAt(0, 0, 1, 1), {10, 20, 92, 94}},
        {"clipped at the picture's edge",
         frame(700, 10, 20, 2000, 300, 10, 0),
         700,
         tileAt(2, 0, 2, 1),
         {584, 20, 116, 94}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        givePages({{Uuid::random(), "Page 1", {c.tile}}});
        const QImage picture = coordinatePicture(c.pictureWidth, c.pictureWidth / 2);
        layouts_->receiveMirror(phone, c.frame, picture);
        const auto cut = shot(c.tile);
        ASSERT_TRUE(cut);
        EXPECT_EQ(cut->size(), c.expected.size());
        EXPECT_EQ(sourceOf(*cut), c.expected);
    }
}

TEST_F(PhoneLayoutsTest, IdenticalFramesNotifyTheGeometryOnceAndThePicturesEachTime) {
    const Tile tile = tileAt(0, 0, 2, 1);
    givePages({{Uuid::random(), "Page 1", {tile}}});
    const Notifications geometry(layouts_->mirrorInfo());
    const Notifications pictures(layouts_->tileShots());

    layouts_->receiveMirror(phone, example(), coordinatePicture(700, 350));
    // An equal frame leaves the geometry equal, so it stays silent. The pictures notify without
    // being compared.
    layouts_->receiveMirror(phone, example(), coordinatePicture(700, 350));

    EXPECT_EQ(geometry.count(), 1);
    EXPECT_EQ(pictures.count(), 2);
    const MirrorInfo expected{{700, 350}, {10, 20, 700, 300}, 10, 0};
    EXPECT_EQ(layouts_->mirrorInfo()->at(phone), expected);
}

TEST_F(PhoneLayoutsTest, APageTheMacDoesNotKnowRecordsTheGeometryButCutsNothing) {
    const Notifications pictures(layouts_->tileShots());
    layouts_->receiveMirror(phone, example(0), coordinatePicture(700, 350));  // no layout yet
    givePages({{Uuid::random(), "Page 1", {tileAt(0, 0, 2, 1)}},
               {Uuid::random(), "Page 2", {tileAt(0, 0, 2, 1)}}});
    // Pages count from 0, so page 2 lies just past the two known ones. The geometry is kept for
    // it, yet the phone does not even get an empty entry among the pictures.
    layouts_->receiveMirror(phone, example(2), coordinatePicture(700, 350));

    EXPECT_EQ(layouts_->mirrorInfo()->at(phone).page, 2);
    EXPECT_EQ(pictures.count(), 0);
    EXPECT_TRUE(layouts_->tileShots()->empty());
}

TEST_F(PhoneLayoutsTest, AResizedTileGetsANewKeyAndTheOldPictureStays) {
    Tile tile = tileAt(0, 0, 2, 1);
    givePages({{Uuid::random(), "Page 1", {tile}}});
    layouts_->receiveMirror(phone, example(), coordinatePicture(700, 350));
    // Keeps the old size under the same id, so both keys can be looked up after the tile has grown
    // from 2x1 to 3x1.
    const Tile small = tile;
    tile.w = 3;
    givePages({{Uuid::random(), "Page 1", {tile}}});
    layouts_->receiveMirror(phone, example(), coordinatePicture(700, 350));

    ASSERT_TRUE(shot(small));
    ASSERT_TRUE(shot(tile));
    EXPECT_NE(tileKey(small), tileKey(tile));
    EXPECT_GT(shot(tile)->width(), shot(small)->width());
}

TEST_F(PhoneLayoutsTest, BadTilesGetNoPictureAndTheirNeighboursStillDo) {
    const Tile good = tileAt(0, 0, 2, 1);
    const Tile twin{good.id, TileKind::cpu, 0, 0, 2, 1};
    const Tile stacked = tileAt(1, 0, 2, 2);  // overlaps the good one
    // The first needs columns 6 and 7, but the last column is 6. The others start before the grid
    // or have no size, and the last two lie at the ends of the integer range, where adding the
    // width to the largest x would overflow. The bounds must hold without such a sum.
    const std::vector<Tile> off{tileAt(6, 0, 2, 1),
                                tileAt(-1, 0, 2, 1),
                                tileAt(0, 0, 0, 1),
                                tileAt(0, 0, 1, -4),
                                tileAt(std::numeric_limits<std::int64_t>::max(), 0, 1, 1),
                                tileAt(0, std::numeric_limits<std::int64_t>::min(), 1, 1)};
    // The good tile stands first, so it keeps its cells: the twin shares its key and place, and
    // the stacked one wants column 1, which is already taken.
    std::vector<Tile> tiles{good, twin, stacked};
    tiles.insert(tiles.end(), off.begin(), off.end());
    givePages({{Uuid::random(), "Page 1", tiles}});

    layouts_->receiveMirror(phone, example(), coordinatePicture(700, 350));

    ASSERT_TRUE(shot(good));
    // Two cells and the gap between them are 2 * 91.43 + 10 = 192.86 points, so the tile ends at
    // 202.86 and is cut at 203, which makes it 193 wide.
    EXPECT_EQ(sourceOf(*shot(good)), QRect(10, 20, 193, 94));
    EXPECT_FALSE(shot(stacked));
    for (const Tile& tile : off) {
        EXPECT_FALSE(shot(tile)) << tileKey(tile);
    }
    EXPECT_EQ(layouts_->tileShots()->at(phone).size(), 1u);
}

TEST_F(PhoneLayoutsTest, AbsurdGeometryIsRecordedAndCutsNothing) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Two of these fail by the grid sums: six gaps of 10 exceed a width of 50, giving negative
    // cells, and two gaps of 10 use up a height of 20, giving cells of height 0.
    const MirrorFrameRecord frames[] = {
        frame(0, 10, 20, 700, 300, 10, 0),      // no width: infinite scale
        frame(-700, 10, 20, 700, 300, 10, 0),   // negative scale
        frame(nan, 10, 20, 700, 300, 10, 0),    //
        frame(inf, 10, 20, 700, 300, 10, 0),    // zero scale
        frame(700, nan, 20, 700, 300, 10, 0),   //
        frame(700, 10, -inf, 700, 300, 10, 0),  //
        frame(700, 10, 20, 50, 300, 10, 0),     // gaps wider than the grid
        frame(700, 10, 20, 700, 20, 10, 0),     // cells of no height
        frame(700, 10, 20, inf, 300, 10, 0),    //
        frame(700, 10, 20, 700, 300, nan, 0),   //
        frame(1, 10, 20, 1e308, 1e308, 0, 0),   // scaled sizes overflow
        frame(700, -1e308, -1e308, 700, 300, 0, 0),
        frame(1e-300, 10, 20, 700, 300, 10, 0),  // a scale past any picture
    };
    // The two tiles lie at opposite corners of the grid, so both the smallest and the largest
    // offsets go through each of the geometries.
    const Tile tile = tileAt(6, 2, 1, 1);
    givePages({{Uuid::random(), "Page 1", {tile, tileAt(0, 0, 3, 2)}}});
    for (const MirrorFrameRecord& f : frames) {
        layouts_->receiveMirror(phone, f, coordinatePicture(700, 350));
        const double recorded = layouts_->mirrorInfo()->at(phone).size.width;
        // NaN differs from itself, so a recorded NaN needs the second test; a plain comparison
        // would fail although the frame was recorded.
        EXPECT_TRUE(recorded == f.width || (std::isnan(recorded) && std::isnan(f.width)))
            << f.width;
    }
    // Here the phone does have an entry, only an empty one: its page was known, but none of its
    // tiles could be cut.
    EXPECT_TRUE(layouts_->tileShots()->at(phone).empty());

    layouts_->receiveMirror(phone, example(),
                            QImage());  // a frame that did not decode
    EXPECT_TRUE(layouts_->tileShots()->at(phone).empty());
}

TEST_F(PhoneLayoutsTest, LayoutsThatDoNotDecodeAreDropped) {
    const std::vector<LayoutPage> pages = veskcore::LayoutOps::defaultPages();
    givePages(pages);
    // Counts from after the good layout, so that any notification belongs to a text that should
    // have been dropped.
    const Notifications notified(layouts_->layouts());
    // The last two are arrays of objects and fail further in: one page has an id that is no UUID,
    // the other has no id. A bad text must neither replace nor clear the pages already there.
    for (const char* json : {"", "not json", "{}", "[1]", R"([{"id":"x","title":"a","tiles":[]}])",
                             R"([{"title":"a","tiles":[]}])"}) {
        layouts_->receiveLayout(phone, json);
    }
    EXPECT_EQ(layouts_->layouts()->at(phone), pages);
    EXPECT_EQ(notified.count(), 0);
}

TEST_F(PhoneLayoutsTest, SendingStoresThePagesAndSendsTheirJson) {
    const std::vector<LayoutPage> pages = veskcore::LayoutOps::cleared();
    log_->clear();
    layouts_->sendLayout(pages, phone);
    EXPECT_EQ(layouts_->layouts()->at(phone), pages);
    EXPECT_EQ(agentCalls(), Strings{"sendLayout " + phone + " " + veskcore::encodeJson(pages)});
}

TEST_F(PhoneLayoutsTest, MirrorRequestsClampTheirPageAndStoppingForgetsGeometryAndPictures) {
    const Tile tile = tileAt(0, 0, 2, 1);
    givePages({{Uuid::random(), "Page 1", {tile}}});
    layouts_->receiveMirror(phone, example(), coordinatePicture(700, 350));
    log_->clear();

    layouts_->setMirror(phone, true, 3);
    layouts_->setMirror(phone, true, -5);
    // The agent takes an unsigned number of 32 bits, so 2^40 becomes its largest value,
    // 4294967295, and the -5 above becomes 0. A plain cast would have turned 2^40 into page 0.
    layouts_->setMirror(phone, true, std::int64_t{1} << 40);
    EXPECT_TRUE(layouts_->mirrorInfo()->contains(phone));
    layouts_->setMirror(phone, false, 0);

    EXPECT_FALSE(layouts_->mirrorInfo()->contains(phone));
    EXPECT_FALSE(shot(tile));
    EXPECT_EQ(agentCalls(),
              (Strings{"setMirror " + phone + " 1 3", "setMirror " + phone + " 1 0",
                       "setMirror " + phone + " 1 4294967295", "setMirror " + phone + " 0 0"}));
}

TEST_F(PhoneLayoutsTest, PicturesStillOnTheirWayWhenTheMirrorStopsAreDropped) {
    const std::string other(64, 'c');
    const Tile tile = tileAt(0, 0, 2, 1);
    givePages({{Uuid::random(), "Page 1", {tile}}});
    const QImage rendered = coordinatePicture(80, 40);
    layouts_->receiveMirror(phone, example(), coordinatePicture(700, 350));
    layouts_->receiveTileShot(phone, "kind:cpu-2x1", rendered);
    layouts_->receiveTileShot(other, "kind:cpu-2x1", rendered);

    layouts_->setMirror(phone, false, 0);
    // Both kinds of picture arrive after the stop. Kept, they would bring back what the stop had
    // just forgotten, and the phone would have entries again with no mirror running.
    layouts_->receiveMirror(phone, example(), coordinatePicture(700, 350));
    layouts_->receiveTileShot(phone, "kind:cpu-2x1", rendered);

    EXPECT_FALSE(layouts_->mirrorInfo()->contains(phone));
    EXPECT_FALSE(layouts_->tileShots()->contains(phone));
    EXPECT_FALSE(layouts_->renderedShots()->contains(phone));
    // Stopping concerns one phone: the picture of the other, stored before the stop, is still
    // there.
    EXPECT_TRUE(layouts_->renderedShots()->at(other).contains("kind:cpu-2x1"));

    layouts_->setMirror(phone, true,
                        0);  // asked for again: its pictures are kept again
    layouts_->receiveMirror(phone, example(), coordinatePicture(700, 350));
    EXPECT_TRUE(shot(tile));
}

TEST_F(PhoneLayoutsTest, PicturesUnderEverNewKeysStayWithinTheBudgetOldestFirst) {
    struct Case {
        QSize size;
        int sent;
        int kept;  // the newest that fit in 64 MiB, a picture counting at least 64 KiB
    };
    // A picture of 1024 x 1024 at 4 bytes a pixel takes 4 MiB, and 64 / 4 = 16; a tiny one counts
    // as 64 KiB, and 64 MiB / 64 KiB = 1024. The expected numbers are one below each, so a budget
    // filled to the brim is not reached.
    const Case cases[] = {{{1024, 1024}, 40, 15}, {{1, 1}, 3000, 1023}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        // Starts the case with an empty PhoneLayouts; otherwise the pictures of the case before
        // would use up part of the budget.
        SetUp();
        QImage picture(c.size, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        std::vector<std::string> keys;
        for (int i = 0; i < c.sent; ++i) {
            // Padded to four digits, so the map's order by text is the order of sending, up to
            // 9999. Unpadded, "10" would come before "2" and the comparison with the newest keys
            // would fail.
            keys.push_back(QString::asprintf("%04d", i).toStdString());
            // A picture of its own, as each decoded one is.
            layouts_->receiveTileShot(phone, keys.back(), picture.copy());
        }
        std::vector<std::string> kept;
        qsizetype bytes = 0;
        for (const auto& [key, shown] : layouts_->renderedShots()->at(phone)) {
            kept.push_back(key);
            bytes += shown.sizeInBytes();
        }
        EXPECT_EQ(kept, std::vector<std::string>(keys.end() - c.kept, keys.end()));
        EXPECT_LE(bytes, 64 << 20);
    }
}

TEST_F(PhoneLayoutsTest, CutAndRenderedPicturesShareTheBudgetAndAReplacedOneCountsAsNew) {
    const Tile tile = tileAt(0, 0, 2, 1);
    givePages({{Uuid::random(), "Page 1", {tile}}});
    // At scale 2 the cut is 386 x 187 pixels, about 0.28 MiB, so it fits beside the 60 MiB of the
    // fifteen pictures stored next.
    layouts_->receiveMirror(phone, example(), coordinatePicture(1400, 700));
    ASSERT_TRUE(shot(tile));
    QImage fourMiB(1024, 1024, QImage::Format_RGB32);
    fourMiB.fill(Qt::darkCyan);
    // Starting at 10 keeps the number at two digits, so r10 to r25 sort in the order of i.
    const auto key = [](int i) { return "r" + std::to_string(i + 10); };
    for (int i = 0; i < 15; ++i) {  // all fit beside the cut picture
        layouts_->receiveTileShot(phone, key(i), fourMiB.copy());
    }
    ASSERT_TRUE(shot(tile));
    // Stores r10 again, which makes it the newest. Its old copy must stop counting: with 64 MiB of
    // rendered pictures the cut one would be gone already.
    layouts_->receiveTileShot(phone, key(0), fourMiB.copy());

    // Sixteen no longer fit: the cut picture goes first, then the oldest not stored again.
    layouts_->receiveTileShot(phone, key(15), fourMiB.copy());

    EXPECT_FALSE(shot(tile));
    std::vector<std::string> kept;
    for (const auto& [k, picture] : layouts_->renderedShots()->at(phone)) {
        kept.push_back(k);
    }
    // Dropping the cut picture still leaves sixteen of 4 MiB, one more than is kept, so the oldest
    // goes as well. That is r11, since r10 was renewed, and what stays is r10 and r12 to r25.
    std::vector<std::string> expected{key(0)};
    for (int i = 2; i < 16; ++i) {
        expected.push_back(key(i));
    }
    EXPECT_EQ(kept, expected);
}

TEST_F(ControllerTest, WithoutAnAgentEditsAreKeptAndNothingIsSent) {
    core_->makeError = veskcore::VeskError::invalid("bad identity");
    const auto controller = make();
    const std::vector<LayoutPage> pages = veskcore::LayoutOps::cleared();
    // Gives the phone a geometry first, so that the stop below has something to forget.
    controller->phoneLayouts().receiveMirror(phone, example(), coordinatePicture(700, 350));
    core_->log->clear();

    controller->phoneLayouts().sendLayout(pages, phone);
    controller->phoneLayouts().setMirror(phone, false, 0);

    EXPECT_EQ(controller->phoneLayouts().layouts()->at(phone), pages);
    EXPECT_FALSE(controller->phoneLayouts().mirrorInfo()->contains(phone));
    // Neither the layout nor the stop reached an agent, and the log was cleared after the failed
    // attempt to make one, so it must be empty.
    EXPECT_TRUE(agentCalls().empty());
}

}  // namespace
}  // namespace brindlex
