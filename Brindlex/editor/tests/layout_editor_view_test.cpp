// The editor's state, its mirroring and its commands over a controller on doubles.
#include <optional>
#include <string>
#include <vector>

#include <QSignalSpy>

#include <brindlex/editor/layout_editor_view.hpp>
#include <veskcore/layout_ops.hpp>

#include <brindlex/controller-doubles/controller_fixture.hpp>

namespace brindlex {
namespace {

namespace LayoutOps = veskcore::LayoutOps;
using Strings = std::vector<std::string>;
using veskcore::LayoutPage;
using veskcore::MirrorFrameRecord;
using veskcore::Tile;
using veskcore::TileKind;
using veskcore::Uuid;

// The three pins sort as A, B, C. The tests lean on that order, since phones are offered and
// picked by pin, not by arrival.
const std::string phoneA(64, 'a');
const std::string phoneB(64, 'b');
const std::string phoneC(64, 'c');

// Each call draws a fresh id, so two pages built from the same arguments still differ.
LayoutPage page(std::string title, std::vector<Tile> tiles = {}) {
    return {Uuid::random(), std::move(title), std::move(tiles)};
}

// The id is random here too. A test that expects a tile to survive an edit has to keep the tile it
// made and reuse its id.
Tile tile(TileKind kind, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
    return {Uuid::random(), kind, x, y, w, h};
}

// The page is the one field that varies, so a test's frames differ in nothing but the page the
// phone says it shows.
MirrorFrameRecord frameOf(std::uint32_t page) {
    return {{}, 700, 350, 10, 20, 700, 300, 10, page};
}

// One solid colour, so reading the single pixel at (0, 0) is enough to tell which picture came
// back.
QImage filled(Qt::GlobalColor colour) {
    QImage picture(8, 4, QImage::Format_RGB32);
    picture.fill(colour);
    return picture;
}

std::vector<std::string> titles(const std::vector<LayoutPage>& pages) {
    std::vector<std::string> result;
    for (const LayoutPage& p : pages) {
        result.push_back(p.title);
    }
    return result;
}

class EditorTest : public ControllerTest {
  protected:
    // Also called again by table tests, for a fresh controller per case.
    void SetUp() override {
        // The view is built over the controller's layouts and pairing, so the old view must go
        // before the assignment below destroys the old controller.
        view_.reset();
        controller_ = make();
        view_ =
            std::make_unique<LayoutEditorView>(controller_->phoneLayouts(), controller_->pairing());
    }

    // Takes the path of a layout that arrives from the phone, as JSON. It therefore leaves no
    // sendLayout line in the log, unlike an edit made in the view.
    void layout(const std::string& spki, const std::vector<LayoutPage>& pages) {
        controller_->phoneLayouts().receiveLayout(spki, veskcore::encodeJson(pages));
    }

    // What the editor asked of the agent since the last call: mirror requests in full, sent
    // layouts by their phone only.
    Strings calls() {
        Strings result;
        for (const std::string& line : agentCalls()) {
            if (line.starts_with("sendLayout ")) {
                // "sendLayout " is 11 characters long, so the search for a space starts at the pin
                // and the cut falls right after it. The JSON of the pages is dropped, and tests
                // check the pages through the view instead.
                result.push_back(line.substr(0, line.find(' ', 11)));
            } else if (line.starts_with("setMirror ")) {
                result.push_back(line);
            }
        }
        // Without this the next call would return the same lines again. Many tests call calls()
        // just for this effect, to drop what their preparation caused.
        core_->log->clear();
        return result;
    }

    // Spells the line as the log does: the pin, 1 to start or 0 to stop, then the page. Stopping
    // is expected with page 0, whichever page was shown.
    static std::string mirror(const std::string& spki, bool active, std::uint32_t page) {
        return "setMirror " + spki + (active ? " 1 " : " 0 ") + std::to_string(page);
    }
    static std::string sent(const std::string& spki) { return "sendLayout " + spki; }

    // Declared before the view because members are destroyed in reverse order: the view goes
    // first, while the controller it was built over still exists.
    std::unique_ptr<AgentController> controller_;
    std::unique_ptr<LayoutEditorView> view_;
};

TEST_F(EditorTest, EditsThePickedPhoneElseTheFirstConnectedElseTheFirst) {
    struct Case {
        const char* name;
        std::vector<std::string> withPages;
        std::vector<std::string> connected;
        std::optional<std::string> picked;
        std::optional<std::string> expected;
    };
    // Two rows give the phones in the order B, A and still expect A, so neither the order of
    // layouts nor that of connections counts. A connected phone without pages is passed over, but
    // a picked phone wins even without pages.
    const Case cases[] = {
        {"no phone", {}, {}, std::nullopt, std::nullopt},
        {"none connected", {phoneB, phoneA}, {}, std::nullopt, phoneA},
        {"one connected", {phoneA, phoneB}, {phoneB}, std::nullopt, phoneB},
        {"both connected", {phoneA, phoneB}, {phoneB, phoneA}, std::nullopt, phoneA},
        {"connected without pages", {phoneB}, {phoneA}, std::nullopt, phoneB},
        {"picked, not connected", {phoneA, phoneB}, {phoneA}, phoneB, phoneB},
        {"picked, without pages", {phoneA}, {phoneA}, phoneC, phoneC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Layouts, connections and the pick would otherwise carry over from one case to the next.
        SetUp();
        for (const std::string& spki : c.withPages) {
            layout(spki, LayoutOps::defaultPages());
        }
        for (const std::string& spki : c.connected) {
            controller_->pairing().handleConnected(spki);
        }
        // The pick comes last, when the view already has a phone of its own choice, so it has to
        // override that choice.
        if (c.picked) {
            view_->setDevice(*c.picked);
        }
        EXPECT_EQ(view_->currentDevice(), c.expected);
    }
}

TEST_F(EditorTest, OffersEachPhoneWithPagesByPinWithItsNameAndConnection) {
    using Choice = LayoutEditorView::PhoneChoice;
    EXPECT_FALSE(view_->hasLayouts());
    EXPECT_TRUE(view_->phones().empty());
    EXPECT_EQ(view_->currentDeviceName(), std::nullopt);
    EXPECT_FALSE(view_->currentDeviceConnected());

    // Only phone B is paired under a name. Phone A sends a layout without that, so its choice
    // below falls back to "iPhone".
    controller_->pairing().handlePaired(phoneB, "Grace's iPhone");
    layout(phoneB, LayoutOps::defaultPages());
    layout(phoneA, LayoutOps::defaultPages());
    controller_->pairing().handleConnected(phoneB);
    EXPECT_TRUE(view_->hasLayouts());
    // Phone B's layout came first, yet phone A leads the list: the order is that of the pins.
    EXPECT_EQ(view_->phones(),
              (std::vector<Choice>{{phoneA, "iPhone", false}, {phoneB, "Grace's iPhone", true}}));
    EXPECT_EQ(view_->currentDeviceName(), "Grace's iPhone");
    EXPECT_TRUE(view_->currentDeviceConnected());

    // Picked, without pages: named, though not offered.
    view_->setDevice(phoneC);
    EXPECT_EQ(view_->phones().size(), 2u);
    EXPECT_EQ(view_->currentDeviceName(), "iPhone");
    EXPECT_FALSE(view_->currentDeviceConnected());
}

TEST_F(EditorTest, APickedPhoneWithoutPagesShowsAnEmptyUntitledPage) {
    layout(phoneA, LayoutOps::defaultPages());
    // Phone A has pages, so without the pick the view would show its first page. The pick must not
    // fall back to it.
    view_->setDevice(phoneC);
    EXPECT_TRUE(view_->pages().empty());
    EXPECT_EQ(view_->currentPage().title, "");
    EXPECT_TRUE(view_->currentPage().tiles.empty());
    EXPECT_NE(view_->currentPage().id, view_->currentPage().id);  // a fresh stand-in each time
}

TEST_F(EditorTest, WatchesTheCurrentPhoneAndFollowsItUntilClosed) {
    layout(phoneA, LayoutOps::defaultPages());
    layout(phoneB, LayoutOps::defaultPages());
    controller_->pairing().handleConnected(phoneA);
    controller_->pairing().handleConnected(phoneB);
    // Drops what the preparation logged, so the next check sees only what showing the view causes.
    calls();

    view_->appear();
    // No frame has come yet, so the phone's page is unknown. The request carries noPage instead of
    // an index, which leaves the phone on the page it shows.
    EXPECT_EQ(calls(), Strings{mirror(phoneA, true, LayoutEditorView::noPage)});
    EXPECT_EQ(view_->watching(), phoneA);

    controller_->pairing().handleDisconnected(phoneA);  // phone B becomes the current one
    // The order matters to the comparison: the phone left behind is stopped before the new one is
    // asked.
    EXPECT_EQ(calls(),
              (Strings{mirror(phoneA, false, 0), mirror(phoneB, true, LayoutEditorView::noPage)}));

    // Gives phone B a mirror, so that the check after closing has something that must have been
    // removed.
    controller_->phoneLayouts().receiveMirror(phoneB, frameOf(0), filled(Qt::red));
    controller_->pairing().handleConnected(phoneC);  // no pages: changes nothing
    view_->disappear();
    EXPECT_EQ(calls(), Strings{mirror(phoneB, false, 0)});
    EXPECT_EQ(view_->watching(), std::nullopt);
    // Closing stops the mirror and also forgets what it had delivered, so no old geometry is left
    // for the next time the view is shown.
    EXPECT_FALSE(controller_->phoneLayouts().mirrorInfo()->contains(phoneB));

    controller_->pairing().handleConnected(phoneA);  // closed: nothing follows
    EXPECT_EQ(calls(), Strings{});
    // Showing the view again works out the current phone afresh. Phone A reconnected while it was
    // closed and sorts before B, so A is asked.
    view_->appear();
    EXPECT_EQ(calls(), Strings{mirror(phoneA, true, LayoutEditorView::noPage)});
    controller_->phoneLayouts().receiveMirror(phoneA, frameOf(0),
                                              filled(Qt::red));  // stopped before, now kept
    EXPECT_TRUE(controller_->phoneLayouts().mirrorInfo()->contains(phoneA));
}

TEST_F(EditorTest, ShownWithoutPhonesAsksForTheMirrorOfTheFirstLayoutThatArrives) {
    view_->appear();
    EXPECT_EQ(calls(), Strings{});
    layout(phoneB, LayoutOps::defaultPages());
    EXPECT_EQ(calls(), Strings{mirror(phoneB, true, LayoutEditorView::noPage)});
    // The layout's content changes and the phone is then picked outright, but the watched phone
    // stays the same, so neither step repeats the request.
    layout(phoneB, LayoutOps::cleared());  // the same phone: asked once
    view_->setDevice(phoneB);
    EXPECT_EQ(calls(), Strings{});
}

TEST_F(EditorTest, TakesThePhonesPageOverOnceAndOnlyWithinThePages) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> before;  // a frame before the window shows
        bool pick;                            // the user picks page 0 first
        std::vector<std::uint32_t> frames;
        std::int64_t expected;
    };
    // The default layout has three pages, so the valid indices are 0 to 2. In the third row frames
    // 3 and 7 are ignored without using up the single takeover, and frame 1 is then taken. In the
    // second row frame 2 uses it up, so frame 0 moves nothing. A pick by the user uses it up as
    // well, even a pick of the page already shown.
    const Case cases[] = {
        {"frame already there", 1, false, {}, 1},
        {"first frame", std::nullopt, false, {2, 0}, 2},
        {"past the pages, then inside", std::nullopt, false, {3, 7, 1}, 1},
        {"after a pick", std::nullopt, true, {2}, 0},
        {"already there after a pick", 2, true, {1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        layout(phoneA, LayoutOps::defaultPages());
        // The view exists but is not shown yet, so this frame can only take effect through
        // appear() below.
        if (c.before) {
            controller_->phoneLayouts().receiveMirror(phoneA, frameOf(*c.before), filled(Qt::red));
        }
        if (c.pick) {
            view_->choosePage(0);
        }
        view_->appear();
        for (const std::uint32_t frame : c.frames) {
            controller_->phoneLayouts().receiveMirror(phoneA, frameOf(frame), filled(Qt::red));
        }
        EXPECT_EQ(view_->pageIndex(), c.expected);
        // A page taken over from the phone must also count as chosen, or a later frame could move
        // it again. The cases that expect page 0 are not held to this.
        EXPECT_TRUE(view_->pageChosen() || c.expected == 0);
    }
}

TEST_F(EditorTest, TilePicturesPreferTheCutOnTheMirroredPageAndTheRenderedElsewhere) {
    const Tile cpu = tile(TileKind::cpu, 0, 0, 2, 1);
    layout(phoneA, {page("One", {cpu}), page("Two")});
    struct Case {
        const char* name;
        std::uint32_t mirrored;
        bool cut;
        bool rendered;
        std::optional<QRgb> expected;
    };
    // The expected colours are read from pictures made the same way as those sent in, so both
    // sides of the comparison have the same alpha.
    const QRgb red = filled(Qt::red).pixel(0, 0);
    const QRgb blue = filled(Qt::blue).pixel(0, 0);
    // The tile lies on page 0, which is why page 0 counts as the mirrored page and page 1 as
    // another. The picture that is not preferred still serves when it is the only one, as in
    // "other page, cut only".
    const Case cases[] = {
        {"mirrored page, both", 0, true, true, red},
        {"mirrored page, rendered only", 0, false, true, blue},
        {"other page, both", 1, true, true, blue},
        {"other page, cut only", 1, true, false, red},
        {"nothing", 0, false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        layout(phoneA, {page("One", {cpu}), page("Two")});
        if (c.cut) {
            // The frame has to be of page 0, the tile's own page, for a red picture of this tile
            // to be cut from it.
            controller_->phoneLayouts().receiveMirror(phoneA, frameOf(0), filled(Qt::red));
        }
        if (c.rendered) {
            controller_->phoneLayouts().receiveTileShot(phoneA, tileKey(cpu), filled(Qt::blue));
        }
        // Sets which page is mirrored without touching the pictures: the null image brings no new
        // cut and leaves an earlier one in place.
        controller_->phoneLayouts().receiveMirror(phoneA, frameOf(c.mirrored),
                                                  QImage());  // geometry only
        const auto picture = view_->tilePicture(cpu);
        // Reduces the picture to its first pixel and keeps "no picture" apart as nullopt, so one
        // comparison covers both outcomes.
        EXPECT_EQ(picture ? std::optional(picture->pixel(0, 0)) : std::nullopt, c.expected);
    }
    view_->setDevice(phoneC);  // a phone without pictures
    EXPECT_FALSE(view_->tilePicture(cpu));
}

TEST_F(EditorTest, WholeLayoutCommandsReplaceEveryPageAndShowTheFirst) {
    struct Case {
        WholeLayout command;
        std::vector<std::string> titles;
        std::size_t tiles;
    };
    // The starting layout has two pages and one tile, so neither outcome can be mistaken for the
    // layout left as it was.
    const Case cases[] = {{WholeLayout::reset, {"Panel", "Claude", "System"}, 12},
                          {WholeLayout::clear, {"Page 1"}, 0}};
    for (const Case& c : cases) {
        SetUp();
        layout(phoneA, {page("Mine"), page("Yours", {tile(TileKind::cpu, 0, 0, 2, 1)})});
        // The second page, a selection on it and an open confirmation are set up so that the
        // checks below can show that the command resets all three.
        view_->choosePage(1);
        view_->setSelected(view_->currentPage().tiles.front().id);
        view_->askToConfirm(c.command);
        calls();

        view_->applyWholeLayout(c.command);

        const auto pages = view_->pages();
        EXPECT_EQ(titles(pages), c.titles);
        std::size_t tiles = 0;
        for (const LayoutPage& p : pages) {
            tiles += p.tiles.size();
        }
        EXPECT_EQ(tiles, c.tiles);
        // One edit makes exactly two calls in this order: the new layout, then the mirror of the
        // page now shown. The second call is made even though appear() was never called.
        EXPECT_EQ(calls(), (Strings{sent(phoneA), mirror(phoneA, true, 0)}));
        EXPECT_EQ(view_->pageIndex(), 0);
        EXPECT_EQ(view_->selected(), std::nullopt);
        EXPECT_EQ(view_->confirm(), std::nullopt);
    }
}

TEST_F(EditorTest, DismissingTheConfirmationChangesNothingElse) {
    layout(phoneA, LayoutOps::defaultPages());
    const auto pages = view_->pages();
    calls();
    view_->askToConfirm(WholeLayout::clear);
    // Asking only records the command that waits for an answer. Pages change in
    // applyWholeLayout(), not here.
    EXPECT_EQ(view_->confirm(), WholeLayout::clear);
    view_->dismissConfirmation();
    EXPECT_EQ(view_->confirm(), std::nullopt);
    EXPECT_EQ(view_->pages(), pages);
    EXPECT_EQ(calls(), Strings{});
}

TEST_F(EditorTest, AddingToFullPagesAppendsANumberedPageAndSelectsTheTile) {
    layout(phoneA, LayoutOps::defaultPages());  // every page full
    // The shown page is neither the first nor the last, so ending on page 4 shows that the full
    // pages were passed over, not merely that the next one was used.
    view_->choosePage(1);
    calls();

    view_->addTile(TileKind::clock);

    const auto pages = view_->pages();
    // The new title is the number of pages plus one: three pages, hence "Page 4", at index 3.
    EXPECT_EQ(titles(pages), (std::vector<std::string>{"Panel", "Claude", "System", "Page 4"}));
    ASSERT_EQ(pages[3].tiles.size(), 1u);
    const Tile& added = pages[3].tiles.front();
    EXPECT_EQ(added.kind, TileKind::clock);
    // On an empty page the tile takes the top left cell, at the first size of its kind, 2 by 1 for
    // a clock.
    EXPECT_EQ(std::tuple(added.x, added.y, added.w, added.h), std::tuple(0, 0, 2, 1));
    EXPECT_EQ(view_->pageIndex(), 3);
    EXPECT_EQ(view_->selected(), added.id);
    EXPECT_EQ(calls(), (Strings{sent(phoneA), mirror(phoneA, true, 3)}));
}

TEST_F(EditorTest, AddingWithTheShownPagePastTheListGoesWhereThereIsRoom) {
    auto pages = LayoutOps::defaultPages();
    pages.front().tiles.pop_back();  // the media tile: room on the first page only
    layout(phoneA, pages);
    // The index is kept as given although the list has three pages, so addTile() starts without a
    // valid page to try.
    view_->choosePage(7);
    calls();

    view_->addTile(TileKind::cpu);

    EXPECT_EQ(view_->pageIndex(), 0);
    // A new tile goes to the end of its page's list, where the media tile was taken off. No fourth
    // page is appended, as the first has room.
    EXPECT_EQ(view_->pages().front().tiles.back().kind, TileKind::cpu);
    EXPECT_EQ(view_->selectedTile()->kind, TileKind::cpu);
    EXPECT_EQ(calls(), (Strings{sent(phoneA), mirror(phoneA, true, 0)}));
}

TEST_F(EditorTest, AddingWithoutAPhoneSendsNothingButMovesAsIfAdded) {
    view_->addTile(TileKind::cpu);
    EXPECT_EQ(view_->pageIndex(), 0);
    // The selection holds the id of a tile that was never stored, so code that reads it must
    // expect to find no such tile.
    EXPECT_TRUE(view_->selected());
    EXPECT_TRUE(controller_->phoneLayouts().layouts()->empty());
    EXPECT_EQ(calls(), Strings{});
}

TEST_F(EditorTest, ResizingMovesTheTileBackInsideAndPushesWhatItCoversOn) {
    // A full page: the tile pushed aside finds no room beside it.
    const Tile session = tile(TileKind::session, 0, 0, 3, 1);
    const Tile memory = tile(TileKind::memory, 3, 0, 2, 1);
    const Tile cpu = tile(TileKind::cpu, 5, 0, 2, 1);
    const Tile trackpad = tile(TileKind::trackpad, 0, 1, 7, 2);
    layout(phoneA, {page("Panel", {session, memory, cpu, trackpad})});
    view_->setSelected(cpu.id);
    calls();

    // The tile starts at column 5, and 5 + 3 = 8 exceeds the 7 columns, so it moves back to column
    // 4. It then covers columns 4 to 6 and hits the memory tile on 3 and 4. Only column 3 is left
    // free, too narrow for a tile 2 wide, so memory goes to a new page.
    view_->resizeTile(cpu, {3, 1});

    const auto pages = view_->pages();
    EXPECT_EQ(titles(pages), (std::vector<std::string>{"Panel", "Page 2"}));
    ASSERT_EQ(pages[0].tiles.size(), 3u);
    // The resized tile keeps its id but moves to the end of the list, behind the trackpad. Its
    // index before an edit is no guide to its index afterwards.
    EXPECT_EQ(pages[0].tiles[2], (Tile{cpu.id, TileKind::cpu, 4, 0, 3, 1}));
    EXPECT_EQ(pages[1].tiles, (std::vector<Tile>{{memory.id, TileKind::memory, 0, 0, 2, 1}}));
    EXPECT_EQ(view_->selected(), cpu.id);
    EXPECT_EQ(calls(), (Strings{sent(phoneA), mirror(phoneA, true, 0)}));

    // The tile is passed as it now stands, at column 4, not as the first call received it.
    view_->resizeTile(pages[0].tiles[2], {3, 1});  // its own size: sent again, unchanged
    EXPECT_EQ(view_->pages(), pages);
    EXPECT_EQ(calls(), (Strings{sent(phoneA), mirror(phoneA, true, 0)}));
}

TEST_F(EditorTest, ResizingATileThePhonePutOffTheGridBringsItBack) {
    const Tile cpu = tile(TileKind::cpu, -3, 9, 2, 1);
    layout(phoneA, {page("Panel", {cpu})});
    // Both coordinates are pulled to the nearest place that fits: column -3 becomes 0, and row 9
    // becomes 2, the last of the three rows.
    view_->resizeTile(cpu, {3, 1});
    EXPECT_EQ(view_->pages().front().tiles,
              (std::vector<Tile>{{cpu.id, TileKind::cpu, 0, 2, 3, 1}}));
}

TEST_F(EditorTest, ResizingWhileTheShownPageIsPastTheListChangesNothing) {
    const Tile cpu = tile(TileKind::cpu, 0, 0, 2, 1);
    layout(phoneA, {page("Panel", {cpu})});
    // With a single page, index 1 is just past the end, 5 is far past it and -1 lies before it.
    // The tile exists on page 0, but an edit applies to the shown page, so it is not looked for
    // there.
    for (const std::int64_t index : {1, 5, -1}) {
        view_->choosePage(index);
        calls();
        view_->resizeTile(cpu, {3, 1});
        EXPECT_EQ(view_->pages().front().tiles, std::vector<Tile>{cpu});
        EXPECT_EQ(calls(), Strings{});
    }
}

TEST_F(EditorTest, RemovingTheLastTileOfAPageKeepsThePage) {
    const Tile cpu = tile(TileKind::cpu, 0, 0, 2, 1);
    layout(phoneA, {page("Panel", {tile(TileKind::memory, 0, 0, 2, 1)}), page("Other", {cpu})});
    view_->choosePage(1);
    view_->setSelected(cpu.id);
    calls();

    view_->deleteSelected();

    // The emptied page stays in the list, so the shown index 1 remains valid and the mirror is
    // asked for that same page.
    EXPECT_EQ(titles(view_->pages()), (std::vector<std::string>{"Panel", "Other"}));
    EXPECT_TRUE(view_->pages()[1].tiles.empty());
    EXPECT_EQ(view_->pages()[0].tiles.size(), 1u);
    EXPECT_EQ(view_->selected(), std::nullopt);
    EXPECT_EQ(calls(), (Strings{sent(phoneA), mirror(phoneA, true, 1)}));
}

TEST_F(EditorTest, DeleteWithNothingSelectedOnTheShownPageDoesNothing) {
    const Tile cpu = tile(TileKind::cpu, 0, 0, 2, 1);
    layout(phoneA, {page("Panel", {cpu}), page("Other")});
    calls();
    // Nothing is selected at this point. The second deletion below covers the other way to have
    // nothing to delete.
    view_->deleteSelected();
    view_->choosePage(1);
    view_->setSelected(cpu.id);  // selected, but not on the shown page
    view_->deleteSelected();
    EXPECT_EQ(view_->pages().front().tiles, std::vector<Tile>{cpu});
    // The log also spans choosePage(1): while the view is not shown, turning a page asks nothing
    // of the agent.
    EXPECT_EQ(calls(), Strings{});
}

TEST_F(EditorTest, EachChangeRedrawsOnce) {
    layout(phoneA, LayoutOps::defaultPages());
    view_->appear();
    const QSignalSpy changed(view_.get(), &LayoutEditorView::changed);
    // The edit changes the pages, the shown page and the selection together, yet they are
    // announced with a single signal.
    view_->addTile(TileKind::cpu);
    EXPECT_EQ(changed.count(), 1);
    controller_->phoneLayouts().receiveMirror(phoneA, frameOf(3), filled(Qt::red));
    // The count goes on from the check above, so this one frame accounts for two of the three
    // signals.
    EXPECT_EQ(changed.count(), 3);  // the geometry, then the pictures
}

TEST_F(EditorTest, WithoutAnAgentEditsAreStoredAndNoMirrorIsAskedFor) {
    // The error has to be in place before SetUp() runs again, because that is where the controller
    // is made.
    core_->makeError = veskcore::VeskError::invalid("bad identity");
    SetUp();
    layout(phoneA, LayoutOps::defaultPages());
    view_->appear();
    view_->applyWholeLayout(WholeLayout::clear);
    EXPECT_EQ(titles(view_->pages()), std::vector<std::string>{"Page 1"});
    EXPECT_EQ(calls(), Strings{});
}

// The grid without a mirror at scale 1: cells of 122.29 × 112, pitches of 132.29 and 122.
const EditorMetrics standardGrid{{916, 356}, 10};

TEST_F(EditorTest, AMoveSelectsKeepsItsPieceAndSendsOnlyAChange) {
    const Tile cpu = tile(TileKind::cpu, 0, 0, 2, 1);
    const Tile memory = tile(TileKind::memory, 2, 0, 2, 1);
    layout(phoneA, {page("Panel", {cpu, memory})});
    controller_->phoneLayouts().receiveTileShot(phoneA, tileKey(cpu), filled(Qt::blue));
    calls();

    view_->dragTile(cpu, TileDrag::Mode::move, {30, 0});
    ASSERT_TRUE(view_->drag());
    EXPECT_EQ(view_->selected(), cpu.id);
    ASSERT_TRUE(view_->drag()->piece);
    // A newer picture arrives in the middle of the drag. The piece was taken when the drag began
    // and must stay blue.
    controller_->phoneLayouts().receiveTileShot(phoneA, tileKey(cpu), filled(Qt::red));
    // Half a pitch is 66.14, so 66.1 still rounds to no column at all, while the 66.2 used further
    // down rounds to one.
    view_->dragTile(cpu, TileDrag::Mode::move, {66.1, 0});  // the same drag goes on
    EXPECT_EQ(view_->drag()->translation, QSizeF(66.1, 0));
    EXPECT_EQ(view_->drag()->piece->pixelColor(0, 0), QColor(Qt::blue));
    // Returning false means that nothing was committed, but the drag is over all the same, as the
    // next check shows.
    EXPECT_FALSE(view_->finishDrag(standardGrid));  // still on its own cell
    EXPECT_EQ(view_->drag(), std::nullopt);
    EXPECT_EQ(calls(), Strings{});

    view_->dragTile(cpu, TileDrag::Mode::move, {66.2, 122});
    EXPECT_TRUE(view_->finishDrag(standardGrid));
    // One column and one row on, from (0, 0) to (1, 1). As after a resize, the changed tile is now
    // the last in the list.
    EXPECT_EQ(view_->pages().front().tiles,
              (std::vector<Tile>{memory, {cpu.id, TileKind::cpu, 1, 1, 2, 1}}));
    EXPECT_EQ(view_->selected(), cpu.id);
    EXPECT_EQ(calls(), (Strings{sent(phoneA), mirror(phoneA, true, 0)}));
    EXPECT_FALSE(view_->finishDrag(standardGrid));  // no drag left
}

TEST_F(EditorTest, ADragOfAnotherTileOrALostPointerDropsTheDragUncommitted) {
    const Tile cpu = tile(TileKind::cpu, 0, 0, 2, 1);
    const Tile disks = tile(TileKind::disks, 0, 1, 2, 1);
    layout(phoneA, {page("Panel", {cpu, disks})});
    view_->setSelected(disks.id);
    calls();

    view_->dragTile(disks, TileDrag::Mode::resize, {200, 0});
    EXPECT_EQ(view_->selected(), disks.id);
    // No picture of this tile has arrived, so the drag carries no piece.
    EXPECT_EQ(view_->drag()->piece, std::nullopt);
    // Starting on another tile replaces the running drag and the selection. The 200 already
    // dragged on the disks tile is lost, not applied.
    view_->dragTile(cpu, TileDrag::Mode::move, {400, 0});
    EXPECT_EQ(view_->drag()->tile, cpu);
    EXPECT_EQ(view_->selected(), cpu.id);
    view_->cancelDrag();
    EXPECT_EQ(view_->drag(), std::nullopt);
    EXPECT_FALSE(view_->finishDrag(standardGrid));
    EXPECT_EQ(view_->pages().front().tiles, (std::vector<Tile>{cpu, disks}));
    EXPECT_EQ(calls(), Strings{});

    // One whole pitch to the right adds one column, so the tile grows from 2 to 3 wide and keeps
    // its place.
    view_->dragTile(disks, TileDrag::Mode::resize, {standardGrid.pitchX(), 0});
    EXPECT_TRUE(view_->finishDrag(standardGrid));
    EXPECT_EQ(view_->pages().front().tiles.back(), (Tile{disks.id, TileKind::disks, 0, 1, 3, 1}));
}

TEST_F(EditorTest, DragsThatCannotLandChangeNothing) {
    // The phone's own layout may hold a tile larger than the grid, and the shown page may lie
    // past a list that shrank during the drag.
    const Tile wide = tile(TileKind::trackpad, 0, 0, 8, 3);
    const Tile cpu = tile(TileKind::cpu, 0, 0, 2, 1);
    layout(phoneA, {page("Panel", {wide}), page("Two", {cpu})});
    calls();
    // The tile is 8 columns wide and the grid has 7, so no column can hold it and the drag is
    // refused instead of being clamped.
    view_->dragTile(wide, TileDrag::Mode::move, {500, 0});
    EXPECT_FALSE(view_->finishDrag(standardGrid));

    view_->choosePage(1);
    view_->dragTile(cpu, TileDrag::Mode::move, {500, 0});
    // The phone sends a shorter list while the drag is running. Page index 1 now points past it,
    // so the drag has no page to land on, and neither has the drop below.
    layout(phoneA, {page("Panel", {wide})});
    EXPECT_FALSE(view_->finishDrag(standardGrid));
    EXPECT_FALSE(view_->dropNewTile({"cpu"}, {470, 180}, standardGrid));
    EXPECT_EQ(view_->pages().size(), 1u);
    EXPECT_EQ(calls(), Strings{});
}

TEST_F(EditorTest, ADropPlacesANewTileCentredWhereItFell) {
    struct Case {
        QPointF at;
        std::int64_t x, y;
    };
    // A tile of 2 by 1 measures 254.57 by 112 here, and half of that is taken off the point. For
    // (470, 180): 342.71 / 132.29 = 2.59 gives column 3, and 124 / 122 = 1.02 gives row 1. For
    // (900, 10) column 6 is pulled back to 5, the last that fits. For (5, 350) column -1 becomes
    // 0.
    for (const Case& c : {Case{{470, 180}, 3, 1}, Case{{900, 10}, 5, 0}, Case{{5, 350}, 0, 2}}) {
        SCOPED_TRACE(testing::Message() << c.at.x() << ", " << c.at.y());
        SetUp();
        layout(phoneA, {page("Panel")});
        calls();
        // Two items are dropped, but just the first is used: one tile results, and it is a cpu
        // tile.
        EXPECT_TRUE(view_->dropNewTile({"cpu", "memory"}, c.at, standardGrid));
        const auto tiles = view_->pages().front().tiles;
        ASSERT_EQ(tiles.size(), 1u);
        // The new tile's id is random, so it is taken from the result and the remaining fields are
        // compared.
        EXPECT_EQ(tiles[0], (Tile{tiles[0].id, TileKind::cpu, c.x, c.y, 2, 1}));
        EXPECT_EQ(view_->selected(), tiles[0].id);
        EXPECT_EQ(calls(), (Strings{sent(phoneA), mirror(phoneA, true, 0)}));
    }
}

TEST_F(EditorTest, ADropOntoOccupiedCellsPushesTheirTilesOn) {
    const Tile wide = tile(TileKind::trackpad, 0, 0, 7, 3);
    layout(phoneA, {page("Panel", {wide})});
    // The trackpad fills all 7 by 3 cells, so it is in the way wherever the drop falls. It finds
    // no room beside the new tile and moves to a page of its own, unchanged.
    EXPECT_TRUE(view_->dropNewTile({"memory"}, {470, 180}, standardGrid));
    const auto pages = view_->pages();
    EXPECT_EQ(titles(pages), (std::vector<std::string>{"Panel", "Page 2"}));
    ASSERT_EQ(pages[0].tiles.size(), 1u);
    EXPECT_EQ(pages[0].tiles[0].kind, TileKind::memory);
    EXPECT_EQ(pages[1].tiles, std::vector<Tile>{wide});
}

TEST_F(EditorTest, ADropOfAnythingButATileKindIsRefused) {
    layout(phoneA, {page("Panel")});
    calls();
    // The name must match exactly, including case and spaces, and the first item decides: a valid
    // "cpu" in second place does not help.
    for (const QStringList& items :
         {QStringList{}, QStringList{"Hello"}, QStringList{"CPU"}, QStringList{" cpu"},
          QStringList{"Hello", "cpu"}, QStringList{QString(100000, 'c')}}) {
        // A failure prints the number of items rather than their text, as one of them is 100000
        // characters long.
        EXPECT_FALSE(view_->dropNewTile(items, {470, 180}, standardGrid)) << items.size();
    }
    EXPECT_TRUE(view_->pages().front().tiles.empty());
    EXPECT_EQ(view_->selected(), std::nullopt);
    EXPECT_EQ(calls(), Strings{});
}

TEST_F(EditorTest, ADropWithoutAPhoneSelectsATileThatNoPageHolds) {
    // True here means that the drop was accepted, not that a tile was stored. The id becomes the
    // selection, but looking it up finds nothing.
    EXPECT_TRUE(view_->dropNewTile({"cpu"}, {470, 180}, standardGrid));
    EXPECT_TRUE(view_->selected().has_value());
    EXPECT_EQ(view_->selectedTile(), std::nullopt);
    EXPECT_EQ(calls(), Strings{});
}

}  // namespace
}  // namespace brindlex
