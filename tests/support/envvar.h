#pragma once

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QtGlobal>

// Sets (or, without a value, removes) an environment variable for a scope and puts back what was
// there before, so that no test leaves its settings to the next one.
class EnvVar
{
public:
    EnvVar(const char* name, const QByteArray& value) : EnvVar(name) { qputenv(m_name, value); }
    explicit EnvVar(const char* name) : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        qunsetenv(name);
    }
    ~EnvVar()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// Several variables at once, each put back as EnvVar does.
class EnvVars
{
public:
    EnvVars(std::initializer_list<std::pair<const char*, QByteArray>> values)
    {
        for (const auto& [name, value] : values)
            m_vars.push_back(std::make_unique<EnvVar>(name, value));
    }

private:
    std::vector<std::unique_ptr<EnvVar>> m_vars;
};
