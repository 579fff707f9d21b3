#pragma once

// Raises a flag for a scope and puts the old value back, also when the scope ends by an exception.
class RaisedFlag {
public:
    explicit RaisedFlag(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
    ~RaisedFlag() { flag_ = old_; }
    RaisedFlag(const RaisedFlag&) = delete;
    RaisedFlag& operator=(const RaisedFlag&) = delete;

private:
    bool& flag_;
    bool old_;
};
