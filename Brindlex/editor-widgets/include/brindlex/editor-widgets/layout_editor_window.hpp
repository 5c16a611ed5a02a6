#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include <brindlex/editor/layout_editor_view.hpp>

class QComboBox;
class QLabel;
class QMessageBox;
class QStackedLayout;

namespace brindlex {

class PagePicker;
class PhoneCanvas;
class SymbolLabel;
class TileInspector;

// The "Phone Layout" window: edits the tile pages of one paired phone live. Without any phone's
// pages it says so; otherwise it shows a header (the phone, its connection, Reset to Default,
// Clear and the page picker), the page, and a side column with the selected tile's inspector and
// the tile palette. Showing it asks the phone to mirror its page; closing it stops that and
// deletes the window, so that each opening starts afresh. It reads only its view-model.
class LayoutEditorWindow final : public QWidget {
    Q_OBJECT

  public:
    // Opens another of the app's windows by its id ("launcher").
    using OpenWindow = std::function<void(const QString& id)>;

    // The view-model's phone layouts and pairing (see LayoutEditorView).
    LayoutEditorWindow(PhoneLayouts& layouts, const Pairing& pairing, OpenWindow openWindow,
                       QWidget* parent = nullptr);
    ~LayoutEditorWindow() override;

    LayoutEditorView& view() { return *view_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    QWidget* makeEmptyState();
    QWidget* makeEditor();
    QWidget* makeHeader();
    QWidget* makeSideColumn();
    void refresh();
    void refreshPhoneChooser();
    void refreshConfirmation();

    OpenWindow openWindow_;
    std::unique_ptr<LayoutEditorView> view_;

    QStackedLayout* forms_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QWidget* editor_ = nullptr;
    SymbolLabel* phoneLabel_ = nullptr;
    QWidget* phonePicker_ = nullptr;
    QComboBox* phones_ = nullptr;
    std::vector<std::string> phonePins_;
    QWidget* connectionDot_ = nullptr;
    QLabel* connectionText_ = nullptr;
    PagePicker* pagePicker_ = nullptr;
    PhoneCanvas* canvas_ = nullptr;
    QWidget* inspectorSection_ = nullptr;
    TileInspector* inspector_ = nullptr;
    QMessageBox* confirmation_ = nullptr;
};

}  // namespace brindlex
