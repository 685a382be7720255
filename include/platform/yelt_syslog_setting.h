// The store of the remote syslog client settings: reads and writes the client
// configuration file and sends test messages with the object's settings.
#pragma once

#include <memory>
#include <string>
#include <vector>

class YeltSyslogSetting {
public:
    // Empty texts and lists; port 514, UDP, BSD, TLS off, service off.
    YeltSyslogSetting();
    ~YeltSyslogSetting();
    YeltSyslogSetting(const YeltSyslogSetting&) = delete;
    YeltSyslogSetting& operator=(const YeltSyslogSetting&) = delete;

    // < 0 on failure. A missing file loads the defaults.
    int SettingLoad(std::string path);
    // < 0 on failure; the file is replaced atomically or left as it was.
    int SettingSave(std::string path);

    std::string ServerGet() const;
    void ServerSet(std::string server);
    int PortGet() const;
    void PortSet(int port);
    // 0 TCP, 1 UDP.
    int TransModeGet() const;
    void TransModeSet(int mode);
    // 1 TLS on, 0 off.
    int SSLGet() const;
    void SSLSet(int ssl);
    // 0 BSD (RFC 3164), 1 IETF (RFC 5424).
    int FormatGet() const;
    void FormatSet(int format);
    // The level filter text, kept as given.
    std::string SeverityStrGet() const;
    void SeverityStrSet(std::string severities);
    // Facility names of the applications whose records are forwarded.
    std::vector<std::string> FacilityFilterGet() const;
    void FacilityFilterSet(std::vector<std::string> facilities);
    // 1 the client service is to run, 0 not.
    int ServiceGet() const;
    void ServiceSet(int service);
    // Directory of the CA certificates (subject-hash links) for TLS.
    std::string CertPathGet() const;
    void CertPathSet(std::string path);

    // Sends one test message with the object's settings; < 0 when it failed.
    int SendTestLogMsg();

    // Where and why the last SendTestLogMsg failed: the sender's stage
    // ("setup", "resolve", "connect", "TLS handshake", "chain verification",
    // "name verification", "send") and its cause, the same as in its line in
    // the system log. Both empty before the first send and after one that
    // went out.
    struct SendFailure {
        std::string stage;
        std::string cause;
    };
    const SendFailure& LastSendFailure() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
