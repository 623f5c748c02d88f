#pragma once

#include <QLabel>
#include <QStringList>

// A label that never cuts its text silently: narrower than its text, it shows as much as fits
// followed by "…", and its tooltip then holds the whole text. It may shrink to a few characters,
// so a status bar lays it out beside others whatever their widths. It shows one line, or up to
// MaxLines when set: the text then wraps between words and the label grows to the lines it needs
// (a layout asks heightForWidth), the last one ending in "…" when even they do not hold it.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void SetMaxLines(int lines);
    int MaxLines() const { return m_maxLines; }

    // What the label shows of its text at its present width (wrapped lines joined as in the text).
    QString ShownText() const;
    bool IsElided() const { return ShownText() != text(); }

    // The narrowest width (margins included) at which the label shows its whole text in at most
    // `lines` lines; its one-line width when that is narrower, or when no width does.
    int WidthForLines(int lines) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_maxLines > 1; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    // The lines the text takes at `width`, at most MaxLines; the last ends in "…" when the text
    // goes on past it. Each line keeps its trailing blank, so that they join into the text.
    QStringList Lines(int width) const { return Lines(width, m_maxLines); }
    QStringList Lines(int width, int maxLines) const;

    int m_maxLines = 1;
};
