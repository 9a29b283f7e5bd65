// Stand-in for the Firebird client library in the Windows test of unattended runs: it loads and
// hands out a master interface, so the check before a server task passes, and offers nothing else
// (every call answers null). The chain then runs to the check that the installed server answers,
// which fails here as no server can run under Wine.
#include <firebird/Interface.h>

namespace {

class StandInMaster : public Firebird::IMasterImpl<StandInMaster, Firebird::CheckStatusWrapper> {
public:
    Firebird::IStatus* getStatus() override { return nullptr; }
    Firebird::IProvider* getDispatcher() override { return nullptr; }
    Firebird::IPluginManager* getPluginManager() override { return nullptr; }
    Firebird::ITimerControl* getTimerControl() override { return nullptr; }
    Firebird::IDtc* getDtc() override { return nullptr; }
    Firebird::IAttachment* registerAttachment(Firebird::IProvider*, Firebird::IAttachment*) override { return nullptr; }
    Firebird::ITransaction* registerTransaction(Firebird::IAttachment*, Firebird::ITransaction*) override {
        return nullptr;
    }
    Firebird::IMetadataBuilder* getMetadataBuilder(Firebird::CheckStatusWrapper*, unsigned) override { return nullptr; }
    int serverMode(int) override { return 0; }
    Firebird::IUtil* getUtilInterface() override { return nullptr; }
    Firebird::IConfigManager* getConfigManager() override { return nullptr; }
    FB_BOOLEAN getProcessExiting() override { return false; }
};

}  // namespace

extern "C" __declspec(dllexport) Firebird::IMaster* fb_get_master_interface() {
    static StandInMaster master;
    return &master;
}
