// The editor over the real core, with a real phone client on 127.0.0.1: the phone's layout shows
// in the window, an edit reaches the phone with its mirror request, and the phone's mirror frame
// comes back cut into the pictures of its tiles.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QBuffer>
#include <QPainter>

#include <brindlex/desktop-doubles/fake_login_item.hpp>
#include <brindlex/runtime-doubles/fake_user_defaults.hpp>
#include <brindlex/runtime/bundle.hpp>
#include <brindlex/runtime/main_queue.hpp>
#include <brindlex/service-interfaces/extras_service.hpp>
#include <brindlex/testing/helpers.hpp>
#include <brindlex/testing/phone_listener.hpp>
#include <veskcore/free_functions.hpp>
#include <veskcore/store-doubles/fake_keychain.hpp>
#include <veskcore/vesk_client.hpp>

#include <brindlex/controller-doubles/fake_media_service.hpp>
#include <brindlex/controller-doubles/fake_remote_input_control.hpp>
#include <brindlex/controller-doubles/fake_switch_tiles.hpp>
#include <brindlex/controller-doubles/spy_agent_core.hpp>
#include "window_fixture.hpp"

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using veskcore::LayoutPage;
using veskcore::Tile;
using veskcore::TileKind;
using veskcore::Uuid;

// Waits as the shared helper does, but up to 20 s: a real core and its phone are on the other end.
bool waitFor(const std::function<bool()>& condition) {
    // Serves the main queue while it waits: the callbacks that ForwardingExtras queues run only
    // from there, so a plain sleep would never see their results.
    return testing::serveMainQueueUntil(condition, 20s);
}

// What the app's extras service does with a phone's layouts and pictures: decode on the core's
// thread, deliver on the main queue.
class ForwardingExtras final : public ExtrasService {
  public:
    // Takes the lock because deliver copies the callbacks from whichever thread the core calls on.
    void connect(ExtrasCallbacks callbacks) override {
        std::lock_guard lock(mutex_);
        callbacks_ = std::move(callbacks);
    }
    void start() override {}
    void setPhonesConnected(bool) override {}

    void perform(std::string, std::optional<std::string>) override {}
    // The strings are captured by value, since the call runs later on the main queue, when these
    // parameters are gone.
    void layoutReceived(std::string spki, std::string json) override {
        deliver([spki, json](const ExtrasCallbacks& c) { c.onLayout(spki, json); });
    }
    void mirrorFrame(std::string spki, veskcore::MirrorFrameRecord frame) override {
        // Decoded here, before anything is queued, so the main thread is not held up by it. Naming
        // the format keeps Qt from trying other decoders; bytes that are no JPEG give a null
        // image, which is still passed on.
        const QImage picture =
            QImage::fromData(frame.jpeg.data(), static_cast<int>(frame.jpeg.size()), "JPEG");
        deliver(
            [spki, frame, picture](const ExtrasCallbacks& c) { c.onMirror(spki, frame, picture); });
    }
    void tileShot(std::string, std::string, veskcore::Bytes) override {}
    void input(veskcore::InputEventRecord) override {}
    std::optional<std::string> sendPrompt(std::string, std::string) override {
        return std::nullopt;
    }

  private:
    // Copies the callbacks under the lock and calls them without it, so a callback may come back
    // into this object without a deadlock. A call already queued keeps the callbacks it was queued
    // with, even if connect replaces them afterwards.
    void deliver(std::function<void(const ExtrasCallbacks&)> call) {
        ExtrasCallbacks callbacks;
        {
            std::lock_guard lock(mutex_);
            callbacks = callbacks_;
        }
        mainQueue().async(
            [callbacks = std::move(callbacks), call = std::move(call)] { call(callbacks); });
    }

    std::mutex mutex_;
    ExtrasCallbacks callbacks_;
};

// The phone: what the computer sent it.
class Phone final : public testing::PhoneListener {
  public:
    // Returns a copy made under the lock, so that the test can look through it while layoutSet
    // goes on appending.
    std::vector<std::string> layouts() const {
        std::lock_guard lock(mutex_);
        return layouts_;
    }
    std::vector<std::pair<bool, std::uint32_t>> mirrors() const {
        std::lock_guard lock(mutex_);
        return mirrors_;
    }
    bool isConnected() const {
        std::lock_guard lock(mutex_);
        return connected_;
    }

    void connected(std::string, bool) override {
        std::lock_guard lock(mutex_);
        connected_ = true;
    }
    void layoutSet(std::string json) override {
        std::lock_guard lock(mutex_);
        layouts_.push_back(std::move(json));
    }
    void mirror(bool active, std::uint32_t page) override {
        std::lock_guard lock(mutex_);
        mirrors_.emplace_back(active, page);
    }
    void disconnected(std::string, bool) override {
        std::lock_guard lock(mutex_);
        connected_ = false;
    }

  private:
    // Guards the three fields below, which the listener's calls write while the test polls them;
    // mutable so that the const getters can lock it.
    mutable std::mutex mutex_;
    bool connected_ = false;
    std::vector<std::string> layouts_;
    std::vector<std::pair<bool, std::uint32_t>> mirrors_;
};

// The phone's screen as its mirror frame shows it: 585 × 270 points at two pixels a point, the
// grid at (10, 26) sized 565 × 218 with gaps of 6, each tile filled with its own colour.
struct Screen {
    static constexpr double width = 585, height = 270, gridX = 10, gridY = 26, gridWidth = 565,
                            gridHeight = 218, gap = 6;

    // The tile's rectangle in pixels, often with fractions. A cell is (565 - 36) / 7 ≈ 75.57
    // points wide and (218 - 12) / 3 ≈ 68.67 high, and a tile also covers the gaps between its own
    // cells. A 2 × 1 tile at (0, 0) thus starts at (20, 52) and measures about 314.29 × 137.33
    // pixels.
    static QRectF rectOf(const Tile& tile) {
        const double cellWidth = (gridWidth - 6 * gap) / 7;
        const double cellHeight = (gridHeight - 2 * gap) / 3;
        return {2 * (gridX + tile.x * (cellWidth + gap)), 2 * (gridY + tile.y * (cellHeight + gap)),
                2 * (tile.w * cellWidth + (tile.w - 1) * gap),
                2 * (tile.h * cellHeight + (tile.h - 1) * gap)};
    }

    static veskcore::Bytes jpeg(const std::vector<std::pair<Tile, QColor>>& tiles) {
        QImage picture(static_cast<int>(2 * width), static_cast<int>(2 * height),
                       QImage::Format_RGB32);
        picture.fill(Qt::black);
        QPainter painter(&picture);
        for (const auto& [tile, colour] : tiles) {
            painter.fillRect(rectOf(tile), colour);
        }
        // Drawing has to be finished before the picture is encoded.
        painter.end();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // JPEG loses some colour even at this quality, which is why the test compares with near
        // rather than for equality.
        picture.save(&buffer, "JPEG", 95);
        return {bytes.begin(), bytes.end()};
    }
};

// Each channel may be off by up to 23, enough for JPEG's losses. The test's orange and teal stay
// well apart: their reds alone differ by 210.
bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 &&
           std::abs(a.blue() - b.blue()) < 24;
}

class EditorEndToEnd : public ::testing::Test {
  protected:
    // The order of these members matters: homeVariable_ needs the path of home_, and settings_ is
    // built over defaults_. They are destroyed in reverse, so each goes before what it was built
    // from.
    testing::TemporaryFolder home_;
    testing::ScopedEnvironment homeVariable_{"HOME", home_.path().string()};
    FakeUserDefaults defaults_;
    Settings settings_{defaults_};
};

TEST_F(EditorEndToEnd, ARealPhonesPagesAreEditedAndItsMirrorIsCut) {
    const auto core = std::make_shared<SpyAgentCore>(bindingsCore());
    CallLog services;
    FakeRemoteInputControl remoteInput(services);
    FakeSwitchTiles switchTiles(services);
    AgentController controller({
        .core = core,
        .store = {std::string(bundleIdentifier), std::make_shared<veskcore::FakeKeychain>()},
        .settings = settings_,
        .main = mainQueue(),
        .loginItem = std::make_unique<FakeLoginItem>(),
        .media = std::make_shared<FakeMediaService>(),
        .extras = std::make_shared<ForwardingExtras>(),
        .remoteInput = remoteInput,
        .switchTiles = switchTiles,
        .advertise = [](std::string_view, std::string_view,
                        std::uint16_t) -> std::unique_ptr<Advertisement> { return nullptr; },
        .bundle = {home_.path() / "Brindlex.app", "1.0"},
        .hostName = "studio",
    });
    controller.start();
    // Starting the controller must have made an agent; without one there is nothing to pair with.
    ASSERT_NE(core->lastAgent.lock(), nullptr);
    controller.pairing().startPairing();
    ASSERT_TRUE(controller.pairing().code()->has_value());
    // The phone learns the key, port and token only from the QR text, as it would by scanning it.
    const veskcore::PairingQr qr = veskcore::parsePairingQr((*controller.pairing().code())->qrText);
    const veskcore::VeskClient client(veskcore::generateIdentity(), "Ada's phone", "2.0");
    const auto phone = std::make_shared<Phone>();
    const auto connection = client.connect(qr.spki, {"127.0.0.1"}, qr.port, qr.token, phone);
    // Each end notes the connection on its own, so both are awaited before the layout is sent.
    ASSERT_TRUE(waitFor([&] {
        return phone->isConnected() && controller.pairing().connected()->contains(client.spki());
    }));

    // On the grid of 7 × 3 cells, these two and the clock leave each other free: columns 0–1 of
    // the top row, columns 4–6 of all rows, and columns 0–1 of the bottom row.
    const Tile cpu{Uuid::random(), TileKind::cpu, 0, 0, 2, 1};
    const Tile media{Uuid::random(), TileKind::media, 4, 0, 3, 3};
    const Tile clock{Uuid::random(), TileKind::clock, 0, 2, 2, 1};
    const std::vector<LayoutPage> pages{{Uuid::random(), "Home", {cpu, media, clock}},
                                        {Uuid::random(), "Other", {}}};
    connection->sendLayout(veskcore::encodeJson(pages));

    auto* window = new LayoutEditorWindow(controller.phoneLayouts(), controller.pairing(), {});
    // Turns null if closing deletes the window, so that the delete at the end is right either way.
    const QPointer<LayoutEditorWindow> guard(window);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QWidget* canvas = window->findChild<QWidget*>("canvas");
    ASSERT_TRUE(waitFor([&] { return shownOn(canvas, "Clock").has_value(); }));
    EXPECT_EQ(window->view().pages(), pages);
    ASSERT_TRUE(waitFor([&] { return !phone->mirrors().empty(); }));
    EXPECT_EQ(phone->mirrors().front(), std::pair(true, LayoutEditorView::noPage));

    // Selects the clock, which the button then removes.
    clickAt(canvas, shownOn(canvas, "Clock").value_or(QRect()).center());
    click(the<QAbstractButton>(*window, "Remove from Phone"));
    EXPECT_EQ(window->focusWidget(), canvas);  // Delete would still reach the page
    // The layout is read below without a wait of its own, so the edit has to reach the phone no
    // later than this second mirror request.
    ASSERT_TRUE(waitFor([&] { return phone->mirrors().size() == 2; }));
    EXPECT_EQ(phone->mirrors().back(), std::pair(true, std::uint32_t{0}));
    ASSERT_EQ(phone->layouts().size(), 1u);
    const auto sent = veskcore::decodeLayout(phone->layouts().front());
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->front().tiles, (std::vector<Tile>{cpu, media}));

    const QColor orange(240, 140, 30);
    const QColor teal(30, 170, 160);
    // The measures are in points while the picture has 1170 × 540 pixels, so a right cut has to
    // allow for the factor of two.
    connection->sendMirrorFrame(Screen::jpeg({{cpu, orange}, {media, teal}}), Screen::width,
                                Screen::height, Screen::gridX, Screen::gridY, Screen::gridWidth,
                                Screen::gridHeight, Screen::gap, 0);
    // Both tiles are in the same frame, so once one picture is there the other is asserted without
    // waiting.
    ASSERT_TRUE(waitFor([&] { return window->view().tilePicture(media).has_value(); }));
    const auto cutCpu = window->view().tilePicture(cpu);
    const auto cutMedia = window->view().tilePicture(media);
    ASSERT_TRUE(cutCpu);
    // The cut covers whole pixels, rounded outwards: 314.29 × 137.33 from (20, 52) becomes 315 ×
    // 138. Moving the rectangle to the origin leaves only its size to compare.
    EXPECT_EQ(QRectF(QPointF(), cutCpu->size()),
              Screen::rectOf(cpu).toAlignedRect().translated(
                  -Screen::rectOf(cpu).toAlignedRect().topLeft()));
    // The corner samples lie three pixels in from the edges, where JPEG mixes the colour with the
    // black around the tile.
    for (const QPoint at : {QPoint(3, 3), QPoint(cutCpu->width() / 2, cutCpu->height() / 2),
                            QPoint(cutCpu->width() - 4, cutCpu->height() - 4)}) {
        EXPECT_TRUE(near(cutCpu->pixelColor(at), orange)) << at.x() << "," << at.y();
    }
    EXPECT_TRUE(near(cutMedia->pixelColor(cutMedia->width() / 2, cutMedia->height() / 2), teal));
    // The picture must also be painted on the canvas, not just held by the view.
    const auto shown = shownOn(canvas, "Media");
    ASSERT_TRUE(shown);
    EXPECT_TRUE(near(colourAt(*window, canvas, shown->center()), teal));
    saveScreenshot(*window, "editor-real-phone-mirrored");

    window->close();
    ASSERT_TRUE(waitFor([&] { return phone->mirrors().size() == 3; }));
    EXPECT_EQ(phone->mirrors().back().first, false);
    connection->cancel();
    core->lastAgent.lock()->stop();
    // The window was built over parts of the controller, so it goes before the controller does at
    // the end of the test.
    delete guard.data();
}

}  // namespace
}  // namespace brindlex
