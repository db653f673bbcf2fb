#pragma once

#include "loopbackrelay.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

/// An HTTP relay between the server and the S3 server that misbehaves on request: it answers
/// an error instead of the store, holds requests back, or cuts a connection in the middle of
/// a request's body, as a failing store or network would. Each connection carries one
/// request (the answer is sent with "Connection: close").
class S3FaultProxy
{
public:
    enum class Fault {
        None,
        /// Answers `status` with the error `code` in S3's XML form.
        Answer,
        /// Waits `delayMs` before passing the request on.
        Stall,
        /// Passes the head and `bytes` of the body on, then resets both sides.
        DropMidBody,
    };
    /// Which requests the fault applies to.
    enum class Match { Parts, Writes, Everything };

    S3FaultProxy(std::string upstreamHost, int upstreamPort);

    int port() const { return m_listener.port(); }
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(m_listener.port()); }

    /// The next `times` matching requests (-1: every one) meet the fault.
    void arm(Fault fault, Match match, int times, int status = 500, std::string code = {},
        int delayMs = 0, long bytes = 0);
    void disarm();
    /// "METHOD target" of every request seen, in order; and how many met the fault.
    std::vector<std::string> requests() const;
    int faulted() const { return m_faulted; }
    void clearLog();

    /// Stands in for the calls on unfinished multipart uploads that s3rver lacks: answers
    /// every listing (GET ?uploads) with `listing`, and every abort (DELETE ?uploadId=) with
    /// 204, or with 500 for the upload ids in `failingAborts`. "" passes them on again.
    void fakeUnfinishedUploads(std::string listing, std::set<std::string> failingAborts = {});

    /// Checks every request's SigV4 signature as the store would, from what arrived on the
    /// wire (path, query and signed headers re-encoded from their wire form) with these
    /// credentials, and the body against the SHA-256 its header states.
    void checkSignatures(std::string accessKeyId, std::string secretAccessKey);
    int signaturesChecked() const { return m_checked; }
    /// Requests whose signature or body hash did not match, and what the first one was.
    int badSignatures() const { return m_bad; }
    std::string firstBadSignature() const;

private:
    void serve(int client);
    /// Takes one use of the fault for this request, when it matches.
    Fault take(const std::string &method, const std::string &target, int *status, std::string *code,
        int *delayMs, long *bytes);
    /// "" when the head's signature holds, else why not.
    std::string verify(
        const std::string &head, const std::string &method, const std::string &target) const;
    void noteBad(const std::string &why);

    std::string m_host;
    int m_upstreamPort;
    std::atomic<int> m_faulted { 0 };
    std::atomic<int> m_checked { 0 };
    std::atomic<int> m_bad { 0 };
    std::string m_firstBad;
    std::string m_accessKeyId;
    std::string m_secretAccessKey;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_log;
    Fault m_fault = Fault::None;
    Match m_match = Match::Everything;
    int m_times = 0;
    int m_status = 500;
    std::string m_code;
    std::string m_uploadListing;
    std::set<std::string> m_failingAborts;
    int m_delayMs = 0;
    long m_bytes = 0;
    // Last: gone, with its handlers, before what they use.
    LoopbackListener m_listener;
};
