// A mounted FUSE file system that stops answering, as a network or FUSE mount
// that has stopped responding: either its statfs never answers, or it holds
// files in memory and answers writes until StopAnsweringWrites(). It needs
// /dev/fuse, the right to mount and Debian's fuse3 and python3-fusepy;
// Usable() says whether it came up.
// The object kills the file system's process and detaches the mount, which
// ends every call still waiting on it.
#pragma once

#include <test_support/child_process.h>
#include <test_support/temp_folder.h>

#include <memory>
#include <string>

namespace test_support {

class HungMount {
public:
    enum class Hangs { Statfs, WritesWhenTold };

    explicit HungMount(Hangs hangs = Hangs::Statfs);
    ~HungMount();
    HungMount(const HungMount&) = delete;
    HungMount& operator=(const HungMount&) = delete;

    // True when the file system is mounted; else WhyNot() says what is missing.
    bool Usable() const { return mounted_; }
    const std::string& WhyNot() const { return whyNot_; }
    // The mount point.
    std::string Path() const { return folder_.File("mount"); }
    // Hangs::WritesWhenTold: from now on every write waits for ever.
    void StopAnsweringWrites();
    // Hangs::WritesWhenTold: true once a write is being held.
    bool HoldsAWrite() const;
    // Kills the file system's process and detaches the mount: every call that
    // waits on it fails then.
    void Release();

private:
    TempFolder folder_;
    std::unique_ptr<ChildProcess> server_;
    bool mounted_ = false;
    std::string whyNot_;
};

}  // namespace test_support
