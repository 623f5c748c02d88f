#pragma once

#include <QString>

// The result of an operation that talks to the authority: "ok" until something fails; the first
// failure's text replaces it and every later one follows behind a line feed. Callers compare the
// final text with "ok" and show or store it whole.
class ResultText
{
public:
    static inline const QString kOk = QStringLiteral("ok");

    // The gathering rule over a plain text result (for code that keeps its result as a QString).
    static void Gather(QString& result, const QString& text)
    {
        if (result == kOk)
            result = text;
        else
            result += QLatin1Char('\n') + text;
    }
    static bool IsOk(const QString& result) { return result == kOk; }

    ResultText() = default;
    // Starts from the text another step returned ("ok" or its gathered failures).
    explicit ResultText(const QString& text) : m_text(text) {}

    void Add(const QString& text) { Gather(m_text, text); }
    bool IsOk() const { return IsOk(m_text); }
    const QString& Text() const { return m_text; }
    operator const QString&() const { return m_text; }

private:
    QString m_text = kOk;
};
