#pragma once

#include <QString>
#include <QStringList>

#include "config/SharedState.h"
#include "install/CSetupManager.h"

// An installation manager that records what the wizard asks of it. With m_realRun set, Install()
// also runs the real package sequence (download, copy, finish) against BaseUrl.
class RecordingSetupManager : public CSetupManager
{
public:
    struct Call
    {
        QString installDir;
        QStringList selectedNames;
        bool appsSelected = false;
        bool optionsSelected[OptionCount] = {};
    };

    bool m_realRun = false;
    QList<Call> m_installs;
    QList<Call> m_uninstalls;
    int m_removeTempDirCalls = 0;
    int* m_removeTempDirCounter = nullptr;  // optional, outlives the manager

    void Install() override
    {
        m_installs << Snapshot();
        if (m_realRun) {
            CSetupManager::Install();
            StartDownloads();
        }
    }

    void Uninstall() override
    {
        m_uninstalls << Snapshot();
    }

    void RemoveTempDir() override
    {
        ++m_removeTempDirCalls;
        if (m_removeTempDirCounter)
            ++*m_removeTempDirCounter;
        CSetupManager::RemoveTempDir();
    }

private:
    Call Snapshot() const
    {
        Call call;
        call.installDir = m_installDir;
        for (int p = 0; p < ProductCount; ++p)
            call.selectedNames << SelectedName[p];
        call.appsSelected = AppsSelected;
        for (int o = 0; o < OptionCount; ++o)
            call.optionsSelected[o] = OptionSelected[o];
        return call;
    }
};
