#include "common/maincontext.h"

#include "common/shell.h"

bool MainContext::Busy() const
{
    return (shell && shell->IsBusy()) || authorityCallRunning;
}
