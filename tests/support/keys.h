#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QString>
#include <QWidget>

// Key presses as the user makes them: sent through the application, so keys a widget ignores
// reach its parents.
inline void Key(QWidget* widget, int key, const QString& text = QString(), Qt::KeyboardModifiers modifiers = {})
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(widget, &release);
}

// Types a text one character at a time.
inline void Type(QWidget* widget, const QString& text)
{
    for (const QChar c : text)
        Key(widget, c.unicode() < 0x80 ? c.toUpper().unicode() : int(Qt::Key_unknown), QString(c));
}
