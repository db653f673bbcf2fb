#pragma once

#include <QObject>

/// Wiki sync against the fake wiki: list paging, detail and skin fetching, id
/// assignment, the completeness check, mapping, the cache and the swap.
class SyncTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void mapping_data();
    void mapping();
    void listPages_data();
    void listPages();
    void progress_data();
    void progress();
    void fullSync();
    void completeness_data();
    void completeness();
    void unreadableRecordsNeverShrinkTheCatalogue_data();
    void unreadableRecordsNeverShrinkTheCatalogue();
    void failedListKeepsEverything_data();
    void failedListKeepsEverything();
    void failedSkinKeepsGoing();
    void syncedCacheIsTrustedAtNextStart();
};
