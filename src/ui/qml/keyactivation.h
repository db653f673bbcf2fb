#pragma once

#include <QObject>

class QQuickWindow;

/// The keyboard's help for a window. Enter and Return press the focused button (any Qt
/// Quick Controls button, switch, check box, delegate or tab) as Space does, and open a
/// closed drop-down; Qt Quick's controls take only Space. Text fields, editable drop-downs
/// and items with their own key handling keep Enter. And the item that takes the focus is
/// scrolled into view in every list and scrolling page around it, so Tab never lands on a
/// control out of sight. Lives as long as the window it watches.
class KeyActivation : public QObject
{
    Q_OBJECT
public:
    explicit KeyActivation(QQuickWindow *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void revealFocusItem();

    QQuickWindow *m_window;
};
