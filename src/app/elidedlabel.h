#pragma once

#include <QLabel>

// A one-line label that never cuts its text silently: narrower than its text, it shows as much as
// fits followed by "…", and its tooltip then holds the whole text. It may shrink to a few
// characters, so a status bar lays it out beside others whatever their widths.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    // What the label shows of its text at its present width.
    QString ShownText() const;
    bool IsElided() const { return ShownText() != text(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
};
