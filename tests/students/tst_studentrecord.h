#pragma once

#include <QObject>

/// The student record: its two JSON forms, the lenient reader and the custom builder.
class RecordTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void reading_data();
    void reading();
    void skinEntriesKeepThreeKeys();
    void recordFormOrder();
    void catalogueFormAndText();
    void customBuilder();
};
