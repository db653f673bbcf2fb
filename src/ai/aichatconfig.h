#pragma once

#include <QByteArray>
#include <QCborMap>
#include <QString>

#include <optional>

/// One AI conversation's settings, kept in "AIChat/<chatTileUID>_key.json": the provider,
/// the system prompt, the model, the two tool switches, the workspace folder and the image
/// labels, written compactly in that member order.
struct AiChatConfig {
    /// The prompt of a conversation that has none of its own.
    static inline const QString DefaultSystemPrompt = QStringLiteral("You are a student.");

    QString provider;
    QString systemPrompt = DefaultSystemPrompt;
    QString model;
    bool tools = true;
    bool workspace = false;
    QString workspacePath;
    QCborMap imageTags;

    /// The compact JSON text with all seven members in order.
    QByteArray toJson() const;
    /// Writes the file directly (one attempt, creating the folder); false on failure.
    bool write(const QString &path) const;
};

/// What a conversation's settings file held. Members are taken in the order provider,
/// model, systemPrompt, tools, workspace, workspacePath, imageTags; a member of an
/// unexpected type ends the reading there, so it and the members after it stay unset, as
/// does everything when the file is missing, unreadable or not an object.
struct AiChatConfigFile {
    std::optional<QString> provider;
    std::optional<QString> model;
    std::optional<QString> systemPrompt;
    /// False only for false or "0"; anything else present counts as true.
    std::optional<bool> tools;
    /// True only for true or "1".
    std::optional<bool> workspace;
    std::optional<QString> workspacePath;
    std::optional<QCborMap> imageTags; ///< labels as text

    static AiChatConfigFile read(const QString &path);
    static AiChatConfigFile parse(const QByteArray &text);
};
