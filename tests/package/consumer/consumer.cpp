// A host program that knows strm only through its installed package.
#include <strm/strm.h>

#include <cstdio>
#include <memory>

int main()
{
    KCStrmStreamManager manager;
    manager.SetRefTime(KCBaseTime::FromIso8601("2024-05-01T08:00:00Z"));
    auto video = std::make_shared<KCStrmVideoStream>(Base::g_uNone, L"camera");
    video->Init(400000, 150, KCBaseTimeDiff(6000000));
    if (manager.Add(video, KCBaseTime::FromIso8601("2024-05-01T08:00:10Z")) != 0)
        return 1;
    // GetTimeDiff counts microseconds, so the integer division leaves whole seconds and drops any
    // remainder. A nonzero result from Add has already ended the program with exit code 1.
    std::printf("start %lld s, end %lld s\n", manager.GetStart().GetTimeDiff() / 1000000,
                manager.GetEnd().GetTimeDiff() / 1000000);
    return 0;
}
