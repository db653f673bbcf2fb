#pragma once

#include <QByteArray>
#include <QCborMap>
#include <QString>

#include <optional>

/// One AI conversation's settings, kept in "AIChat/<chatTileUID>_key.json": the provider,
/// the system prompt, the model, the two tool switches, the workspace folder and the image
/// labels, then the switches "使用学生资料作为角色设定" (`persona`) and "打开时带上最近的聊天
/// 记录" (`memory`), written compactly in that member order. Older versions of the program
/// read the first seven and leave the last two alone.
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
    bool persona = true;
    bool memory = true;

    /// The compact JSON text with all nine members in order.
    QByteArray toJson() const;
    /// Writes the file directly (one attempt, creating the folder); false on failure.
    bool write(const QString &path) const;
};

/// What a conversation's settings file held. Members are taken in the order provider,
/// model, systemPrompt, tools, workspace, workspacePath, imageTags, persona, memory; a
/// member of an unexpected type ends the reading there, so it and the members after it stay
/// unset, as does everything when the file is missing, unreadable or not an object.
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
    /// True only for true; anything else present is false.
    std::optional<bool> persona;
    std::optional<bool> memory;
    /// The file was read and held an object: a switch it lacks was never set there (the
    /// file predates it) and is off, while a chat without a file is a new chat.
    bool found = false;

    /// The switches of the conversation: a file's value, off when a file lacks it, on for
    /// a chat without a file.
    bool personaOn() const { return persona.value_or(!found); }
    bool memoryOn() const { return memory.value_or(!found); }

    static AiChatConfigFile read(const QString &path);
    static AiChatConfigFile parse(const QByteArray &text);
};
