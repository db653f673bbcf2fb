#pragma once

#include <QObject>

/// Lookup, display names, avatars, birthday counts and the sticker set.
class CatalogueTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void displayName_data();
    void displayName();
    void daysUntilBirthday_data();
    void daysUntilBirthday();
    void avatar_data();
    void avatar();
    void lookupOrder_data();
    void lookupOrder();
    void stickers_data();
    void stickers();
    void stickerStudent();
};
