#pragma once

#include <QList>
#include <QString>

#include <QCoroTask>

#include <functional>

class Interaction;

/// The steps the start screen runs, as small hooks so each subsystem plugs in its own
/// loader and tests can record the order. An empty hook is skipped.
///
/// A hook that returns an error text (non-empty) or throws has failed; how a failure is
/// reported depends on the step (see `LoadingSequence::run`).
struct LoadingSteps {
    using Step = std::function<QCoro::Task<QString>()>;
    using Starter = std::function<void()>;

    /// One user file of the guarded step, with the name the messages show.
    struct UserFile {
        QString displayName;
        Step load;
    };

    /// Catalogue cache or asset, functional students, the anonymous student.
    Step loadCatalogue;
    /// The school list from the bundled application data.
    Step loadSchoolList;
    /// Starts refreshing the application data from the server; not awaited.
    Starter startAppDataFeed;
    /// The sticker pseudo-student.
    Step buildStickerStudent;
    /// The chat list, custom students, nicknames and usual students, in this order.
    QList<UserFile> userFiles;
    /// Background work once the main page is on its way; neither is awaited.
    Starter startWikiSync;
    Starter startAutomaticBackup;
};

/// Runs the loading sequence of the start screen.
///
/// 1. catalogue, school list, the data feed started; 2. the sticker student (a failure is
/// logged "加载特殊学生失败: …"); 3. each user file guarded: a failure logs "加载<name>失败:
/// <error>", shows the toast "加载<name>失败：<error>" and the next file still loads;
/// 4. `onLoaded`; 5. after 300 ms `onShowMain`; 6. the wiki sync and the automatic backup
/// are started and not awaited. The sequence always runs to its end.
class LoadingSequence
{
public:
    LoadingSequence(LoadingSteps steps, Interaction *ui);

    QCoro::Task<> run(std::function<void()> onLoaded, std::function<void()> onShowMain);

    /// Delay between the loaded mark and the switch to the main page.
    static constexpr int MainPageDelayMs = 300;

private:
    static QCoro::Task<QString> guarded(const LoadingSteps::Step &step);

    LoadingSteps m_steps;
    Interaction *m_ui;
};
