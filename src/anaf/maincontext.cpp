/*
 * Creates the authority session and reaches the window through the data module.
 */
#include "anaf/maincontext.h"

#include "anaf/authoritysession.h"
#include "common/shell.h"
#include "storage/tdm.h"

MainContext::MainContext() : m_authority(std::make_unique<AuthoritySession>()) {}

MainContext::~MainContext() = default;

Shell& MainContext::Ui() const
{
    return dm->shell;
}

bool MainContext::Busy() const
{
    // Without a data module, only a running authority call counts as busy.
    return (dm && dm->shell.IsBusy()) || m_authority->callRunning;
}
