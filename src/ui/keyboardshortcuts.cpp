#include "ui/keyboardshortcuts.h"

#include <QVariantMap>

namespace KeyboardShortcuts {

const QList<Shortcut> &all()
{
    static const QList<Shortcut> shortcuts {
        { QStringLiteral("newAiChat"), QStringLiteral("Ctrl+N"), QStringLiteral("新建 AI 聊天") },
        { QStringLiteral("search"), QStringLiteral("Ctrl+F"),
            QStringLiteral("搜索（当前页面的搜索框）") },
        { QStringLiteral("saveConversation"), QStringLiteral("Ctrl+S"),
            QStringLiteral("保存当前聊天") },
        { QStringLiteral("settings"), QStringLiteral("Ctrl+,"), QStringLiteral("打开设置") },
        { QStringLiteral("closeChat"), QStringLiteral("Ctrl+W"), QStringLiteral("关闭当前聊天") },
        { QStringLiteral("fullScreen"), QStringLiteral("F11"), QStringLiteral("全屏 / 退出全屏") },
    };
    return shortcuts;
}

QVariantList forViews()
{
    QVariantList out;
    for (const Shortcut &s : all())
        out.append(QVariantMap { { QStringLiteral("action"), s.action },
            { QStringLiteral("sequence"), s.sequence }, { QStringLiteral("text"), s.text } });
    return out;
}

QVariantList keys()
{
    const QList<std::pair<QString, QString>> rows {
        { QStringLiteral("Tab / Shift+Tab"), QStringLiteral("在页面的控件间前后移动") },
        { QStringLiteral("Enter / 空格"), QStringLiteral("按下选中的按钮、开关或列表项") },
        { QStringLiteral("方向键"), QStringLiteral("在聊天列表、消息和学生之间移动") },
        { QStringLiteral("Esc"), QStringLiteral("关闭对话框，或返回上一页") },
        { QStringLiteral("Enter / Shift+Enter"), QStringLiteral("输入框中发送消息 / 换行") },
    };
    QVariantList out;
    for (const auto &[keys, text] : rows)
        out.append(
            QVariantMap { { QStringLiteral("keys"), keys }, { QStringLiteral("text"), text } });
    for (const Shortcut &s : all())
        out.append(QVariantMap {
            { QStringLiteral("keys"), s.sequence }, { QStringLiteral("text"), s.text } });
    return out;
}

} // namespace KeyboardShortcuts
