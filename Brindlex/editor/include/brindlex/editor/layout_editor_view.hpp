#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QStringList>

#include <brindlex/controller/mirror_info.hpp>
#include <brindlex/controller/pairing.hpp>
#include <brindlex/controller/phone_layouts.hpp>
#include <brindlex/editor/editor_metrics.hpp>
#include <brindlex/editor/tile_palette.hpp>
#include <veskcore/layout.hpp>
#include <veskcore/tile.hpp>
#include <veskcore/uuid.hpp>

namespace brindlex {

// The two commands that replace every page, each asked for and then confirmed.
enum class WholeLayout { reset, clear };

// The state of the "Phone Layout" window, which edits one phone's tile pages live, and the edits
// themselves. Every edit stores the phone's complete new page list in the phone layouts, sends it
// to the phone and asks the phone to show and mirror the page concerned; the phone's mirror frames
// come back as tile pictures. The widgets read only the state and derived values below, call the
// operations, and redraw on `changed`. Main thread only.
class LayoutEditorView final : public QObject {
    Q_OBJECT

  public:
    // The page of a mirror request that names no page: the phone keeps the one it shows, and the
    // frames tell which that is.
    static constexpr std::uint32_t noPage = 4294967295;

    // A phone of the phone chooser.
    struct PhoneChoice {
        std::string spki;
        std::string name;  // as the phone paired; "iPhone" for one not paired
        bool connected = false;
        friend bool operator==(const PhoneChoice&, const PhoneChoice&) = default;
    };

    // The phones' pages and pictures, which the edits change, and the paired and connected
    // phones, which it only reads; both outlive the view.
    LayoutEditorView(PhoneLayouts& layouts, const Pairing& pairing, QObject* parent = nullptr);
    ~LayoutEditorView() override;

    // View state.
    // The phone picked in the phone chooser; none until the user picks one.
    const std::optional<std::string>& device() const { return device_; }
    void setDevice(std::string spki);
    // The page shown. Never adjusted when the page list shrinks: past its end the editor shows
    // an empty page.
    std::int64_t pageIndex() const { return pageIndex_; }
    // The page picker: shows the page, stops following the phone's page, drops the selection.
    // Sends nothing.
    void choosePage(std::int64_t index);
    const std::optional<veskcore::Uuid>& selected() const { return selected_; }
    void setSelected(std::optional<veskcore::Uuid> id);
    // The tile under the pointer.
    const std::optional<veskcore::Uuid>& hovered() const { return hovered_; }
    void setHovered(std::optional<veskcore::Uuid> id);
    // The move or resize in progress on the canvas.
    const std::optional<TileDrag>& drag() const { return drag_; }
    // The phone whose mirror this editor asked for.
    const std::optional<std::string>& watching() const { return watching_; }
    // Whether the shown page was taken from the mirror or picked; from then on the editor no
    // longer follows the phone's page.
    bool pageChosen() const { return pageChosen_; }
    // The whole-layout command waiting for confirmation.
    const std::optional<WholeLayout>& confirm() const { return confirm_; }
    void askToConfirm(WholeLayout command);
    // The confirmation went away without its action.
    void dismissConfirmation();

    // Derived afresh at each call from the view state, the phone layouts and the pairing.
    // Whether any phone's pages are known; without, there is nothing to edit.
    bool hasLayouts() const;
    // Every phone whose pages are known, by pin.
    std::vector<PhoneChoice> phones() const;
    // The picked phone; else the first phone with pages (by pin) that is connected; else the
    // first phone with pages; else none.
    std::optional<std::string> currentDevice() const;
    // The current phone's name, as in `PhoneChoice`; none without a current phone.
    std::optional<std::string> currentDeviceName() const;
    // Whether the current phone is connected now; false without one.
    bool currentDeviceConnected() const;
    // The current phone's pages; none without one.
    std::vector<veskcore::LayoutPage> pages() const;
    // The page at `pageIndex`, or an empty untitled page (with a fresh id) when there is none.
    veskcore::LayoutPage currentPage() const;
    std::optional<MirrorInfo> currentMirror() const;
    std::optional<veskcore::Tile> selectedTile() const;
    // What to draw inside a tile: on the page the phone mirrors, the picture cut from its frames
    // before the one it rendered; on other pages the rendered one first. None without a phone.
    std::optional<QImage> tilePicture(const veskcore::Tile& tile) const;

    // The "Add Tile" list of the side column; adding from it is `addTile`.
    TilePalette& palette() { return palette_; }

    // The window's content was shown: asks for the phone's mirror and takes the phone's page
    // over once. From then until `disappear`, a change of the current phone moves the mirror
    // request to it, and the mirror's page is taken over as long as no page was chosen.
    void appear();
    // The window's content went away: the mirror is stopped, and with it go the phone's
    // pictures, which only the editor shows.
    void disappear();
    // Moves the mirror request to the current phone: the previously watched phone's mirror is
    // stopped, and the current one's asked for with no page.
    void startWatching();
    void stopWatching();

    // Every tile edit ends here: stores and sends the pages, then asks the phone to show and
    // mirror `page` (by default the shown one). Nothing without a current phone.
    void sendPages(const std::vector<veskcore::LayoutPage>& pages,
                   std::optional<std::int64_t> page = std::nullopt);

    // Commands.
    // Replaces every page with the default ones or with one empty page, and shows the first.
    void applyWholeLayout(WholeLayout command);
    // Adds a tile of the kind at its first size where there is room, the shown page first, and
    // shows and selects it.
    void addTile(veskcore::TileKind kind);
    // Takes the tile off every page; a page left empty stays.
    void removeTile(const veskcore::Tile& tile);
    // Gives the tile another size in place, moved back inside the grid; tiles it now covers move
    // on to the following pages.
    void resizeTile(const veskcore::Tile& tile, veskcore::GridSize size);
    // The Delete command: removes the selected tile, if any.
    void deleteSelected();

    // Canvas gestures. A pointer move of a gesture on `tile`: continues the drag of that tile,
    // or starts a new one (dropping any other without committing it). A move selects its tile
    // and keeps the tile's picture to show under the pointer.
    void dragTile(const veskcore::Tile& tile, TileDrag::Mode mode, QSizeF translation);
    // The gesture ended: the drag goes, and its proposed tile is placed and sent unless it is the
    // tile as the drag found it. Returns whether something was placed.
    bool finishDrag(const EditorMetrics& metrics);
    // The system took the pointer away mid-gesture: the drag goes without any change.
    void cancelDrag();
    // Puts the tile at its place on the shown page, pushing what it covers on to the following
    // pages, and sends the pages. Refused while the shown page is past the list.
    bool commitMove(const veskcore::Tile& tile);
    // Text items dropped on the grid at `location` (grid coordinates): the first must be a tile
    // kind's raw value, which becomes a new tile of its first size centred there and selected.
    // Returns whether the drop was taken.
    bool dropNewTile(const QStringList& items, QPointF location, const EditorMetrics& metrics);

  signals:
    // Something the window shows may have changed: view state, the phone layouts or the pairing.
    void changed();

  private:
    class Batch;

    std::optional<std::int64_t> mirrorPage() const;
    void takeOverPage(std::optional<std::int64_t> page);
    void askForMirror(const std::string& spki, std::int64_t page) const;
    void refresh();

    PhoneLayouts& layouts_;
    const Pairing& pairing_;
    TilePalette palette_;

    std::optional<std::string> device_;
    std::int64_t pageIndex_ = 0;
    std::optional<veskcore::Uuid> selected_;
    std::optional<veskcore::Uuid> hovered_;
    std::optional<TileDrag> drag_;
    std::optional<std::string> watching_;
    bool pageChosen_ = false;
    std::optional<WholeLayout> confirm_;

    // Between `appear` and `disappear`: what the last refresh saw, to tell what changed.
    bool shown_ = false;
    std::optional<std::string> seenDevice_;
    std::optional<std::int64_t> seenMirrorPage_;

    // Open batches: refreshes wait until the last one closes, which refreshes once.
    int batches_ = 0;
};

}  // namespace brindlex
