#pragma once

#include <QObject>

/// The start-up load: cache trust rules, the assets, the functional students, the cache
/// writer and the shipped assets themselves.
class LoadTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cacheTrust_data();
    void cacheTrust();
    void cacheText_data();
    void cacheText();
    void duplicateIdsKeepFirstPosition();
    void birthdayCounts();
    void functionalStudentsStopAtFirstFailure();
    void unreadableAssetShowsToast();
    void writeCache();
    void writeCacheFailureIsReported();
    void shippedAssets();
};
