#include "common/maincontext.h"

#include "anaf/authoritysession.h"
#include "common/shell.h"
#include "storage/tdm.h"

// Built with the authority subsystem, which holds the session's type; every user of MainContext
// sits above it.

MainContext::MainContext() : m_authority(std::make_unique<AuthoritySession>()) {}

MainContext::~MainContext() = default;

Shell& MainContext::Ui() const
{
    return dm->shell;
}

bool MainContext::Busy() const
{
    return (dm && dm->shell.IsBusy()) || m_authority->callRunning;
}
