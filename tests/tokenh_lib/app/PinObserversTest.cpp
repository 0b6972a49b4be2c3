// The PIN observers of an application: each observer is held for its call, so one that another
// observer (or another thread) lets go of during a notification is neither called after it is
// freed nor freed during its call.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tokenh_lib/app/PinObservers.h"

namespace {

// A container as the observer lists see it: a handle object that leaves both lists when it goes.
// What it hears, and when it goes, is written to a journal that outlives it.
class Observer : public CBaseObject, public IVerifyPIN, public IClearSecureState {
public:
    Observer(std::string name, CPinObservers& lists, std::vector<std::string>& journal)
        : m_name(std::move(name)), m_lists(lists), m_journal(journal) {
        AddRef();  // the reference of whoever made it
        m_lists.AddVerify(this);
        m_lists.AddClear(this);
    }
    ~Observer() override {
        m_lists.RemoveVerify(this);
        m_lists.RemoveClear(this);
        m_journal.push_back(m_name + " gone");
    }

    uint32_t VerifyPIN(unsigned, const char*, unsigned*) override { return Heard("verify"); }
    uint32_t ClearSecureState() override { return Heard("clear"); }

    // Runs during this observer's call, after the call is written down.
    std::function<void()> duringCall;

private:
    uint32_t Heard(const char* what) {
        m_journal.push_back(m_name + " " + what);
        if (duringCall) duringCall();
        return 0;
    }

    std::string m_name;
    CPinObservers& m_lists;
    std::vector<std::string>& m_journal;
};

struct Case {
    const char* name;
    std::function<uint32_t(CPinObservers&)> notify;
    const char* heard;
};

TEST(PinObservers, AnObserverLetGoDuringANotificationIsCalledAndFreedAfterItsCall) {
    const Case cases[] = {
        {"verify", [](CPinObservers& o) { return o.NotifyVerify(1, "12345678", nullptr); }, "verify"},
        {"clear", [](CPinObservers& o) { return o.NotifyClear(); }, "clear"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPinObservers lists;
        std::vector<std::string> journal;
        auto* first = new Observer("first", lists, journal);
        auto* second = new Observer("second", lists, journal);
        // The first observer's call drops the last outside reference of the second, as a close on
        // another thread would; the second lets go of its own during its call.
        first->duringCall = [second] { second->Release(); };
        second->duringCall = [&journal] { journal.push_back("second still there"); };
        EXPECT_EQ(c.notify(lists), 0u);
        const std::string heard = c.heard;
        EXPECT_EQ(journal,
                  (std::vector<std::string>{"first " + heard, "second " + heard, "second still there", "second gone"}));
        EXPECT_EQ(lists.VerifyCount(), 1u) << "the second left the lists when it went";
        journal.clear();
        first->duringCall = nullptr;
        EXPECT_EQ(c.notify(lists), 0u);
        first->Release();
        EXPECT_EQ(journal, (std::vector<std::string>{"first " + heard, "first gone"}));
    }
}

}  // namespace
