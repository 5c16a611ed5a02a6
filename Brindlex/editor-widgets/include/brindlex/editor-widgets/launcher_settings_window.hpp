#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include <brindlex/editor/launcher_settings_view.hpp>
#include <brindlex/pictures/picture_reader.hpp>

class QPushButton;
class QVBoxLayout;

namespace brindlex {

// The "App Launcher" window: a line on what the list is for, the list of the apps the phone's
// launcher tile may open (each with its icon and name, or its identifier when it is not
// installed, and a Remove button), and "Add App…", which asks for application entries in a file
// dialog over the applications folders. It reads the stored list each time it comes on screen,
// and shows each icon once the picture reader has drawn it. Its size is that of its content.
class LauncherSettingsWindow final : public QWidget {
    Q_OBJECT

  public:
    // Without a chooser it asks with the file dialog. `pictures` outlives the window.
    LauncherSettingsWindow(LauncherSettingsView::Dependencies dependencies, PictureReader& pictures,
                           QWidget* parent = nullptr);
    ~LauncherSettingsWindow() override;

    LauncherSettingsView& view() { return *view_; }

    // The file dialog over the applications folders (the user's own first), for desktop entries,
    // several at once: the chosen files' URLs, or none when cancelled.
    static std::optional<std::vector<std::string>> chooseApplications(
        QWidget* parent, const std::vector<std::string>& folders);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void refresh();

    PictureReader& pictures_;
    std::unique_ptr<LauncherSettingsView> view_;
    QWidget* rows_;
    QVBoxLayout* rowLines_;
    QPushButton* add_;
};

}  // namespace brindlex
