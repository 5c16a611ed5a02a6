// The launcher settings' list: what it reads, what the chooser adds, what Remove takes, and the
// whole list handed to the launcher's tiles after each change.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <brindlex/desktop-doubles/fake_workspace.hpp>
#include <brindlex/editor/launcher_settings_view.hpp>
#include <brindlex/runtime-doubles/fake_user_defaults.hpp>

#include <brindlex/controller-doubles/fake_launcher_apps.hpp>

namespace brindlex {
namespace {

using Strings = std::vector<std::string>;

// The prefix is 15 characters long, which installed() relies on to get the number back.
std::string app(int number) {
    return "org.example.App" + std::to_string(number);
}

// The form under which installed() registers an application, so the fake workspace can match the
// two.
std::string urlOf(const std::string& id) {
    return "file:///usr/share/applications/" + id + ".desktop";
}

// Apps first to last, both included.
Strings apps(int first, int last) {
    Strings ids;
    for (int number = first; number <= last; ++number) {
        ids.push_back(app(number));
    }
    return ids;
}

// Thirty installed apps, each with a name and an icon.
FakeWorkspace installed() {
    std::map<std::string, FakeWorkspace::Application, std::less<>> applications;
    for (const std::string& id : apps(1, 30)) {
        // Skips the 15 characters of "org.example.App", so app(7) is named "App 7".
        applications[id] = {urlOf(id), "App " + id.substr(15), "/icons/" + id + ".png"};
    }
    return FakeWorkspace(std::move(applications));
}

// Gives each test its own launcher, settings and workspace fakes. Settings is built on defaults_
// and so has to be declared after it.
class LauncherSettingsTest : public ::testing::Test {
  protected:
    LauncherSettingsView make() {
        // The view is built directly in the caller's variable, as a QObject cannot be copied or
        // moved. The lambda reads chosen_ when the chooser is asked, so a test can set the answer
        // after making the view.
        return LauncherSettingsView({launcher_, settings_, workspace_, [this] { return chosen_; }});
    }

    FakeLauncherApps launcher_;
    FakeUserDefaults defaults_;
    Settings settings_{defaults_};
    const FakeWorkspace workspace_ = installed();
    std::optional<Strings> chosen_;  // the chooser's answer
};

// Each case stores a list, loads it, does one action and checks what is shown, what is handed on
// and whether more can be added. The cases around 24 pin down the limit: 23 plus 3 chosen keeps
// only the first new one, while a longer stored list is shown uncut.
TEST_F(LauncherSettingsTest, EditsTheListAndHandsEveryChangeOnWhole) {
    // The action's type selects what the loop does; Load carries nothing, because every case loads
    // first.
    struct Load {};
    struct Choose {
        std::optional<Strings> urls;  // none: cancelled
    };
    struct Remove {
        std::string id;
    };
    struct Case {
        const char* name;
        std::optional<nlohmann::json> stored;  // "launcherApps"
        std::variant<Load, Choose, Remove> action;
        Strings shown;
        // Kept apart from an empty list, which would mean a call that hands on no apps.
        std::optional<Strings> handedOn;  // to setLauncherApps; none: not called
        bool canAdd;
    };
    const auto urls = [](const Strings& ids) {
        Strings result;
        for (const auto& id : ids) {
            result.push_back(urlOf(id));
        }
        return result;
    };
    // Taking Strings makes json({}) an empty array and not a null value or an object.
    const auto json = [](const Strings& ids) { return nlohmann::json(ids); };
    // Still 25 apps, one over the limit, so removing one from 26 does not enable Add.
    const Strings withoutFirst = apps(2, 26);
    // A full list must not even reach the launcher: handing on the same 24 apps would show that
    // the chooser had been asked. A listed app chosen again does count as a completed choice, so
    // there the unchanged list is expected at the launcher.
    const Case cases[] = {
        {"24 disable Add", json(apps(1, 24)), Load{}, apps(1, 24), std::nullopt, false},
        {"24 take nothing more: the chooser is not asked", json(apps(1, 24)),
         Choose{urls({app(25)})}, apps(1, 24), std::nullopt, false},
        {"a Remove at 24 enables Add", json(apps(1, 24)), Remove{app(24)}, apps(1, 23), apps(1, 23),
         true},
        {"23 and 3 chosen keep the first of them", json(apps(1, 23)),
         Choose{urls({app(24), app(25), app(26)})}, apps(1, 24), apps(1, 24), false},
        {"a listed app chosen again is still handed on",
         json({app(1), app(2)}),
         Choose{urls({app(2)})},
         {app(1), app(2)},
         Strings{app(1), app(2)},
         true},
        {"new apps go last in the chooser's order, a repeat once",
         json({app(9)}),
         Choose{urls({app(3), app(1), app(3)})},
         {app(9), app(3), app(1)},
         Strings{app(9), app(3), app(1)},
         true},
        {"files that are no application entries are skipped",
         json({}),
         Choose{Strings{"file:///home/user/notes.txt", urlOf(app(5)),
                        "file:///usr/share/applications/org.example.Link.desktop"}},
         {app(5)},
         Strings{app(5)},
         true},
        {"a cancelled chooser changes nothing",
         json({app(1)}),
         Choose{std::nullopt},
         {app(1)},
         std::nullopt,
         true},
        {"over 24 stored show whole with Add disabled", json(apps(1, 26)), Load{}, apps(1, 26),
         std::nullopt, false},
        {"over 24: a Remove hands on the shortened list", json(apps(1, 26)), Remove{app(1)},
         withoutFirst, withoutFirst, false},
        {"Remove takes every copy",
         json({app(1), app(2), app(1), app(3)}),
         Remove{app(1)},
         {app(2), app(3)},
         Strings{app(2), app(3)},
         true},
        {"an unknown id is listed and removed like any other",
         json({"com.example.Gone", app(1)}),
         Remove{"com.example.Gone"},
         {app(1)},
         Strings{app(1)},
         true},
        {"nothing stored", std::nullopt, Load{}, {}, std::nullopt, true},
        {"not an array of texts reads as empty",
         nlohmann::json::array({app(1), 2}),
         Load{},
         {},
         std::nullopt,
         true},
        {"not an array: the next choice replaces it",
         nlohmann::json(app(1)),
         Choose{urls({app(4)})},
         {app(4)},
         Strings{app(4)},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one fixture, so the calls recorded by the previous one are dropped
        // first.
        launcher_.given.clear();
        if (c.stored) {
            defaults_.set("launcherApps", *c.stored);
        } else {
            // Clears what an earlier case stored; otherwise "nothing stored" would read that list.
            defaults_.remove("launcherApps");
        }
        // A new view per case, so that no list is carried over and what is shown comes from this
        // case's load.
        LauncherSettingsView view = make();
        view.load();
        if (const auto* choose = std::get_if<Choose>(&c.action)) {
            // Set before addApps(), which asks the chooser at once. An empty optional stands for a
            // cancelled one.
            chosen_ = choose->urls;
            view.addApps();
        } else if (const auto* remove = std::get_if<Remove>(&c.action)) {
            view.remove(remove->id);
        }
        EXPECT_EQ(view.apps(), c.shown);
        // One row per listed id, also for repeated and unknown ones.
        EXPECT_EQ(view.rows().size(), c.shown.size());
        EXPECT_EQ(view.canAdd(), c.canAdd);
        if (c.handedOn) {
            // Compares the record of all calls, so it also proves that there was exactly one and
            // that it carried the whole list.
            EXPECT_EQ(launcher_.given, std::vector<Strings>{*c.handedOn});
        } else {
            EXPECT_TRUE(launcher_.given.empty());
        }
    }
}

// The stored list names one app twice with an unknown one between, to show that rows keep order
// and repeats.
TEST_F(LauncherSettingsTest, ShowsAnInstalledAppByNameAndIconAndAnyOtherByItsId) {
    defaults_.set("launcherApps", Strings{app(7), "com.example.Gone", app(7)});
    LauncherSettingsView view = make();
    EXPECT_TRUE(view.rows().empty());  // until it comes on screen
    view.load();
    using Row = LauncherSettingsView::Row;
    const Row seven{app(7), "App 7", "/icons/" + app(7) + ".png"};
    // The unknown id gets neither name nor icon, leaving the id as the only thing to show.
    EXPECT_EQ(view.rows(),
              (std::vector<Row>{seven, {"com.example.Gone", std::nullopt, std::nullopt}, seven}));
}

// The list is changed in the settings between two loads of the same view, which must replace its
// list and not append to it.
TEST_F(LauncherSettingsTest, ReadsTheStoredListAgainEachTimeItLoads) {
    LauncherSettingsView view = make();
    int changes = 0;
    QObject::connect(&view, &LauncherSettingsView::changed, [&] { ++changes; });
    defaults_.set("launcherApps", Strings{app(1)});
    view.load();
    defaults_.set("launcherApps", Strings{app(2), app(1)});
    view.load();
    EXPECT_EQ(view.apps(), (Strings{app(2), app(1)}));
    // One signal per load; storing a list does not notify the view.
    EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace brindlex
