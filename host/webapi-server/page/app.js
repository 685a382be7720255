// The admin page of the remote syslog client: the settings form, Test, the CA
// certificates, and the login that guards them. It talks only to the web API
// server that serves it; the session is an HttpOnly cookie, and every call but
// the login carries the session's CSRF token in a header.
"use strict";

(function () {
    const kClientApi = "YELT.Orvanel.Client";
    const kCaApi = "YELT.Orvanel.Client.CA";
    // Kept for the tab's life, so that a reload does not ask for the password
    // again while the session lasts; it is useless without the cookie.
    const kTokenKey = "orvanel.csrf";
    // The server's own views, read with GET by the session's cookie alone.
    const kStatusView = "/webapi/client/status";
    const kLogView = "/webapi/client/log";
    const kCaView = "/webapi/client/ca";
    // How often the status panel and the log refresh themselves.
    const kRefreshMs = 4000;

    // The level filter's documented form: a comma-separated list of these
    // names, lower case, blanks allowed around them; empty selects them all.
    const kLevels = [
        ["emerg", "Emergency"],
        ["alert", "Alert"],
        ["crit", "Critical"],
        ["err", "Error"],
        ["warning", "Warning"],
        ["notice", "Notice"],
        ["info", "Informational"],
        ["debug", "Debug"],
    ];

    // The applications, by the key that get and set use, labelled by the
    // name their records carry.
    const kApps = [
        ["norvel", "Norvel"],
        ["tessik", "Tessik"],
        ["qrp", "QrpStreamCarry"],
        ["bramhold", "BramHold"],
        ["smeb", "WynStreamDepot"],
        ["ovk", "MarStreamDepot"],
        ["quelvex", "Quelvex"],
        ["tarnlift", "TarnLift"],
        ["hollet", "Hollet"],
        ["farhollet", "FarworkHollet"],
        ["pqz", "PQZ"],
    ];

    // What the form calls each parameter, for the sentences that name one.
    const kFieldLabels = {
        enable: "Forwarding",
        server: "Server",
        port: "Port",
        protocol: "Protocol",
        ssl: "TLS",
        format: "Message format",
        level_filter: "Severities forwarded",
        app_filter: "Applications forwarded",
        server_type: "Server given as",
        upload_crt: "CA certificate",
    };

    // The control that gets focus when its parameter is refused.
    const kFieldFocus = {
        enable: "enable",
        server: "server",
        port: "port",
        protocol: "protocol-udp",
        ssl: "ssl",
        format: "format-bsd",
        level_filter: "level-emerg",
        app_filter: "app-norvel",
        server_type: "server_type",
        upload_crt: "upload_crt",
    };

    // The controls of the destination and the filters: changed only while
    // forwarding is on, since the module keeps what is stored when it is
    // switched off.
    const kDestinationControls = ["server", "server_type", "port", "protocol-udp", "protocol-tcp", "format-bsd",
        "format-ietf"];

    let csrfToken = null;
    let busy = false;
    // The settings of the last get, for the sentences that name the server.
    let stored = null;
    // The queue at the last look, to tell a growing one.
    let lastQueued = null;
    let refreshTimer = null;

    const $ = (id) => document.getElementById(id);

    // ---- Building the check boxes -------------------------------------

    function addChoice(container, id, text) {
        const wrap = document.createElement("div");
        wrap.className = "check";
        const input = document.createElement("input");
        input.type = "checkbox";
        input.id = id;
        const label = document.createElement("label");
        label.htmlFor = id;
        label.textContent = text;
        wrap.append(input, label);
        container.append(wrap);
    }

    function buildChoices() {
        for (const [name, text] of kLevels) {
            addChoice($("levels"), "level-" + name, text + " (" + name + ")");
        }
        for (const [key, text] of kApps) {
            addChoice($("apps"), "app-" + key, text);
        }
    }

    // ---- The level filter, both ways ----------------------------------

    // The set of names the text selects, or null when it is not of the
    // documented form (the client service would refuse to start with it).
    function parseLevelFilter(text) {
        const names = kLevels.map(([name]) => name);
        if (/^[ \t]*$/.test(text)) {
            return new Set(names);
        }
        const selected = new Set();
        for (const item of text.split(",")) {
            const name = item.replace(/^[ \t]+|[ \t]+$/g, "");
            if (!names.includes(name)) {
                return null;
            }
            selected.add(name);
        }
        return selected;
    }

    // The checked severities in the documented form; every one checked is the
    // empty text, which the store reads as all.
    function levelFilterText() {
        const checked = kLevels.filter(([name]) => $("level-" + name).checked).map(([name]) => name);
        if (checked.length === kLevels.length) {
            return "";
        }
        return checked.join(",");
    }

    // ---- Talking to the server ----------------------------------------

    // One answer, whatever carried it:
    //   {ok: true, data} | {ok: true, blob, filename}
    //   {ok: false, code, data}              the module's (or host's) error code
    //   {ok: false, status, reason, retryAfter}  the HTTP server's own refusal
    //   {ok: false, network: message}        nothing reached the server
    async function post(path, body) {
        const headers = {};
        let payload;
        if (body instanceof FormData) {
            payload = body;
        } else {
            headers["Content-Type"] = "application/json";
            payload = JSON.stringify(body || {});
        }
        if (csrfToken) {
            headers["X-CSRF-Token"] = csrfToken;
        }
        let response;
        try {
            response = await fetch(path, {
                method: "POST",
                headers: headers,
                body: payload,
                credentials: "same-origin",
                cache: "no-store",
            });
        } catch (e) {
            return { ok: false, network: String(e && e.message ? e.message : e) };
        }
        return readAnswer(response);
    }

    function call(api, method, body) {
        return post("/webapi/" + api + "/1/" + method, body);
    }

    // One of the server's views: {ok: true, data} or a refusal as post's.
    async function view(path) {
        let response;
        try {
            response = await fetch(path, { method: "GET", credentials: "same-origin", cache: "no-store" });
        } catch (e) {
            return { ok: false, network: String(e && e.message ? e.message : e) };
        }
        return readAnswer(response);
    }

    // A header's value as the server percent-encodes it.
    function headerText(response, name) {
        const value = response.headers.get(name);
        if (value === null || value === "") {
            return "";
        }
        try {
            return decodeURIComponent(value);
        } catch (e) {
            return value;
        }
    }

    // What the server says beside a module's failed answer (docs/webapi-server.md).
    function notesOf(response) {
        return {
            sendStage: headerText(response, "X-Send-Failure-Stage"),
            sendCause: headerText(response, "X-Send-Failure-Cause"),
            startRefusal: headerText(response, "X-Client-Start-Refusal"),
        };
    }

    async function readAnswer(response) {
        const type = (response.headers.get("Content-Type") || "").toLowerCase();
        if (response.ok && !type.startsWith("application/json")) {
            return {
                ok: true,
                blob: await response.blob(),
                filename: fileNameOf(response.headers.get("Content-Disposition")),
            };
        }
        let body = null;
        try {
            body = await response.json();
        } catch (e) {
            body = null;
        }
        if (response.ok && body && body.success === true) {
            return { ok: true, data: body.data === undefined ? null : body.data };
        }
        if (response.ok && body && body.success === false && body.error && typeof body.error.code === "number") {
            return {
                ok: false,
                code: body.error.code,
                data: body.error.data === undefined ? null : body.error.data,
                notes: notesOf(response),
            };
        }
        return {
            ok: false,
            status: response.status,
            reason: reasonOf(body),
            retryAfter: response.headers.get("Retry-After"),
        };
    }

    // The reason the server gave for a refusal of its own, wherever it put it.
    function reasonOf(body) {
        if (!body || typeof body !== "object") {
            return "";
        }
        const error = body.error && typeof body.error === "object" ? body.error : body;
        for (const key of ["reason", "message"]) {
            if (typeof error[key] === "string") {
                return error[key];
            }
        }
        if (error.data && typeof error.data === "object" && typeof error.data.reason === "string") {
            return error.data.reason;
        }
        return "";
    }

    function fileNameOf(disposition) {
        const match = /filename="?([^";]+)"?/i.exec(disposition || "");
        return match ? match[1] : "ca.crt";
    }

    // ---- Sentences for what went wrong --------------------------------

    function sentence(text) {
        return text.endsWith(".") ? text : text + ".";
    }

    // A refusal by the HTTP server itself (or no answer at all), in words.
    function describeRefusal(result) {
        if (result.network !== undefined) {
            return "The appliance could not be reached (" + result.network + "). Check the connection and try again.";
        }
        const why = result.reason ? " The server said: " + sentence(result.reason) : "";
        switch (result.status) {
            case 400:
                return "The server refused the request as malformed." + why;
            case 401:
                return "Your session has ended. Log in again.";
            case 403:
                return "The server refused the page's security token. Log in again.";
            case 404:
                return "The server does not offer this call." + why;
            case 405:
                return "The server refused the request's method." + why;
            case 413:
                return "The request is larger than the server accepts (at most 1 MiB)." + why;
            case 415:
                return "The server does not take the request's kind of body." + why;
            case 429:
                return "Too many requests." + retryText(result.retryAfter) + why;
            case 500:
                return "The call failed inside the server (its log has the details)." + why;
            case 503:
                return "The server is busy." + retryText(result.retryAfter) + why;
            default:
                return "The server answered with status " + result.status + "." + why;
        }
    }

    // "1 second", "2 seconds".
    function count(n, one, many) {
        return n + " " + (n === 1 ? one : many || one + "s");
    }

    function retryText(retryAfter) {
        const seconds = Number.parseInt(retryAfter || "", 10);
        return Number.isFinite(seconds) ? " Try again in " + count(seconds, "second") + "." : " Try again later.";
    }

    // The codes that the host of the module answers with on its behalf.
    function describeHostCode(code, action) {
        switch (code) {
            case 100:
                return "The call failed inside the module (the system log has the details).";
            case 101:
                return action === "download"
                    ? "The package's CA certificate could not be made (the system log has the details)."
                    : "The call ended without an answer (the system log has the details).";
            case 102:
                return "The file to send could not be read.";
            case 103:
                return "The module does not offer this call.";
            case 104:
            case 105:
                return "The module could not be loaded.";
            case 106:
                return "The package is busy with another call. Try again in a moment.";
            case 107:
                return "The package's lock could not be taken (the system log has the details).";
            default:
                return "The call failed with code " + code + ".";
        }
    }

    // A refusal of the request's checks: the parameter it names and why.
    function describeCheck(data) {
        const name = data && typeof data.name === "string" ? data.name : "";
        const reason = data && typeof data.reason === "string" ? data.reason : "";
        const label = kFieldLabels[name] || (name ? "The value “" + name + "”" : "A value");
        if (reason === "required") {
            return label + " refused: a value is required.";
        }
        if (reason === "type") {
            if (name === "port") {
                return label + " refused: enter a whole number.";
            }
            if (name === "server" || name === "level_filter") {
                return label + " refused: it must be text.";
            }
            return label + " refused: the value is of the wrong kind.";
        }
        if (reason === "condition") {
            if (name === "protocol") {
                return label + " refused: choose UDP or TCP.";
            }
            if (name === "format") {
                return label + " refused: choose BSD or IETF.";
            }
            return label + " refused: the value is not one of those offered.";
        }
        return label + " refused" + (reason ? ": " + reason : "") + ".";
    }

    // Where an error code of a module answer belongs, and its sentence:
    // {field, text} with field the parameter whose control it stands by, or
    // null for the action's own result line.
    function describeCode(code, data, action) {
        switch (code) {
            case 120:
                return { field: data && typeof data.name === "string" ? data.name : null, text: describeCheck(data) };
            case 5001:
                if (action === "get") {
                    return { field: null, text: "The stored settings could not be read." };
                }
                if (action === "upload") {
                    return {
                        field: null,
                        text: "The certificate could not be installed: its directory, copy or link could not be made.",
                    };
                }
                return {
                    field: null,
                    text: "The settings could not be stored: the configuration or the service's enable file could not be written.",
                };
            case 5002:
                return { field: null, text: "The settings were saved, but the client service could not be started." };
            case 5003:
                return { field: null, text: "The settings were saved, but the client service could not be stopped." };
            case 5005:
                return {
                    field: null,
                    text: "The test message was not sent: the server name does not resolve, “Server given as” does not fit, or the server could not be reached with this port, protocol and TLS.",
                };
            case 5006:
                return { field: "ssl", text: "TLS refused: no CA certificate is installed. Upload the remote server's CA certificate first." };
            case 5007:
                if (action === "upload") {
                    return {
                        field: null,
                        text: "The file was refused: it is not a CA certificate in PEM form (its first line must be a “BEGIN CERTIFICATE” line), or its hash could not be made.",
                    };
                }
                return { field: "ssl", text: "TLS refused: the installed CA certificate is not a valid certificate. Upload it again." };
            case 5009:
                return { field: "port", text: "Port refused: enter a port from 1 to 65535." };
            default:
                return { field: null, text: describeHostCode(code, action) };
        }
    }

    // ---- Showing results ----------------------------------------------

    function setText(id, text, kind) {
        const element = $(id);
        element.textContent = text || "";
        element.classList.remove("ok", "warn", "bad");
        if (text && kind) {
            element.classList.add(kind);
        }
    }

    function clearFieldErrors() {
        for (const element of document.querySelectorAll("#settings-form .error, #upload-form .error")) {
            element.textContent = "";
        }
        for (const element of document.querySelectorAll("#app [aria-invalid]")) {
            element.removeAttribute("aria-invalid");
        }
    }

    // Every action begins with no word left of the one before.
    function clearResults() {
        clearFieldErrors();
        for (const element of document.querySelectorAll("#app .result")) {
            setText(element.id, "");
        }
    }

    function showFieldError(field, text) {
        const slot = $(field + "-error");
        if (!slot) {
            return false;
        }
        slot.textContent = text;
        const focus = $(kFieldFocus[field] || field);
        if (focus) {
            focus.setAttribute("aria-invalid", "true");
            focus.focus();
        }
        return true;
    }

    // What the result line says when a control carries the reason.
    const kRefusedSummary = {
        set: "Nothing was saved: ",
        test: "No test message was sent: ",
    };

    // Shows a failed answer: by the control it names, else on the action's
    // result line. An ended session goes back to the login.
    function showFailure(result, action, resultId) {
        if (result.status === 401 || result.status === 403) {
            endSession(describeRefusal(result));
            return;
        }
        if (result.code === undefined) {
            setText(resultId, describeRefusal(result), "bad");
            return;
        }
        const described = describeCode(result.code, result.data, action);
        if (described.field && showFieldError(described.field, described.text)) {
            const summary = kRefusedSummary[action] || "Refused: ";
            setText(resultId, summary + kFieldLabels[described.field] + " was refused (see above).", "bad");
            return;
        }
        setText(resultId, described.text, "bad");
    }

    // The transport as the sender names it.
    function transportOf(d) {
        return d.protocol === "tcp" ? (d.ssl ? "TLS" : "TCP") : "UDP";
    }

    // Where and why the sender failed, in plain words: {field, text}, field
    // being the control most likely wrong (or null), text without its end.
    // d is the destination it was sent to: {server, port, protocol, ssl}.
    function describeSendFailure(stage, cause, d) {
        const server = d.server;
        const port = d.port;
        const transport = transportOf(d);
        switch (stage) {
            case "resolve":
                return { field: "server", text: "the name “" + server + "” does not resolve" };
            case "connect":
                if (/refused/i.test(cause)) {
                    return { field: "port", text: server + " refused the connection on port " + port + " (" + transport + ")" };
                }
                if (/timed out/i.test(cause)) {
                    return {
                        field: "server",
                        text: server + " did not answer on port " + port + " (" + transport + ") within 3 seconds",
                    };
                }
                if (/route|unreachable/i.test(cause)) {
                    return { field: "server", text: "there is no route to " + server };
                }
                return { field: "server", text: "the connection to " + server + " port " + port + " failed (" + cause + ")" };
            case "TLS handshake":
                if (/refused this appliance's certificate/.test(cause)) {
                    return { field: "ssl", text: "the server refused this appliance's certificate" };
                }
                if (/none to present/.test(cause)) {
                    return {
                        field: "ssl",
                        text: "the server asks for a client certificate, and this appliance has none to present",
                    };
                }
                return {
                    field: "ssl",
                    text: "the TLS handshake with " + server + " port " + port + " failed (" + cause + "); does it speak TLS there?",
                };
            case "chain verification":
                return { field: "upload_crt", text: "the server's certificate is not signed by the uploaded CA" };
            case "name verification":
                return { field: "server", text: "the server's certificate is not made out for “" + server + "”" };
            case "send":
                if (/refused/i.test(cause)) {
                    return {
                        field: "port",
                        text: server + " refused the messages on port " + port + " (" + transport + "): nothing takes them there",
                    };
                }
                return { field: null, text: "sending to " + server + " failed (" + cause + ")" };
            case "setup":
                if (/no server/.test(cause)) {
                    return { field: "server", text: "no server is given" };
                }
                if (/outside 1 to 65535/.test(cause)) {
                    return { field: "port", text: "port " + port + " is outside 1 to 65535" };
                }
                if (/over UDP/.test(cause)) {
                    return { field: "ssl", text: "TLS runs over TCP only" };
                }
                if (/CA director/.test(cause)) {
                    return { field: "ssl", text: "no CA certificate is installed to verify the server with" };
                }
                return { field: null, text: "the message could not be prepared (" + cause + ")" };
            default:
                return { field: null, text: stage + ": " + cause };
        }
    }

    // The client service's own reason not to start ("not started: ..."):
    // {field, text}.
    function describeStartRefusal(reason) {
        const text = reason.replace(/^not started: /, "");
        let field = null;
        if (/no server/.test(text)) {
            field = "server";
        } else if (/^port /.test(text)) {
            field = "port";
        } else if (/TLS/.test(text)) {
            field = "ssl";
        } else if (/level filter/.test(text)) {
            field = "level_filter";
        }
        return { field: field, text: text };
    }

    // "2026-12-02T09:05:07Z" as "2026-12-02 09:05:07 UTC".
    function timeText(utc) {
        return typeof utc === "string" ? utc.replace("T", " ").replace("Z", " UTC") : "";
    }

    // The status panel: the service's state and its figures.
    function showStatus(data) {
        const status = data.status && typeof data.status === "object" ? data.status : null;
        const d = stored || {};
        let sentence;
        let kind = null;
        let reason = "";
        switch (data.state) {
            case "off":
                sentence = "Forwarding is switched off: the client service does not run and no records are forwarded.";
                break;
            case "stopped":
                sentence =
                    "The client service is not running although forwarding is on: it ended or could not start, and no records are forwarded.";
                kind = "bad";
                reason = data.last_line ? "Its last line: " + data.last_line : "";
                break;
            case "starting":
                sentence = "The client service is starting.";
                kind = "warn";
                break;
            case "retrying":
                sentence = "Not delivering: the client service has no connection to the server and keeps retrying.";
                kind = "bad";
                break;
            case "delivering": {
                const where = status && typeof status.destination === "string" ? status.destination.split(",")[0] : "";
                sentence = "Delivering: records go " + (where ? where.replace(/^(\w+) to /, "over $1 to ") : "to the server") + ".";
                kind = "ok";
                const queued = status ? Number(status.queued_disk) : 0;
                if (queued > 0 && lastQueued !== null && queued > lastQueued) {
                    sentence = "Delivering, but records are waiting: " + count(queued, "record") + " queued on disk, more than at the last look.";
                    kind = "warn";
                }
                break;
            }
            default:
                sentence = "The client service's state is not known.";
        }
        lastQueued = status ? Number(status.queued_disk) : null;
        const failure = status && status.last_failure && typeof status.last_failure === "object" ? status.last_failure : null;
        let failureText = "none";
        if (failure) {
            const plain = describeSendFailure(failure.stage, failure.cause, d);
            failureText = timeText(failure.time) + " at " + failure.stage + ": " + plain.text + ".";
            if (data.state === "retrying") {
                reason = "Last failure at " + timeText(failure.time) + ": " + plain.text + ".";
            }
        }
        setText("service-state", sentence, kind);
        setText("service-reason", reason);
        $("service-figures").hidden = status === null;
        if (status) {
            setText("fig-destination", status.destination || "");
            setText("fig-received", String(status.received));
            setText("fig-sent", String(status.sent));
            setText("fig-queued", String(status.queued_disk));
            setText("fig-dropped", String(status.dropped));
            setText("fig-filtered", String(status.filtered_out));
            setText("fig-delivered", status.last_delivered ? timeText(status.last_delivered) : "not yet");
            setText("fig-failure", failureText);
        }
        setText("status-updated", status && status.updated ? "The service's figures as of " + timeText(status.updated) + "." : "");
        if (typeof data.version === "string" && data.version) {
            $("version").textContent = data.version;
            $("footer").hidden = false;
        }
    }

    function showLog(data) {
        const list = $("log-lines");
        list.replaceChildren();
        const lines = data && Array.isArray(data.lines) ? data.lines : [];
        for (const line of lines) {
            const item = document.createElement("li");
            const time = document.createElement("time");
            time.textContent = line.time ? timeText(line.time) : "";
            if (line.time) {
                time.dateTime = line.time;
            }
            const source = document.createElement("span");
            source.className = "source";
            source.textContent = line.source === "client" ? "client" : "server";
            const text = document.createElement("span");
            text.className = "text";
            text.textContent = line.text;
            item.append(time, " ", source, " ", text);
            list.append(item);
        }
        $("log-empty").hidden = lines.length > 0;
    }

    function showCa(info) {
        if (!info || info.installed !== true) {
            setText("ca-state", "No CA certificate is installed: TLS cannot be used until the remote server's CA certificate is uploaded.");
            return;
        }
        if (info.valid !== true) {
            setText("ca-state", "The installed CA certificate cannot be read (" + (info.problem || "unknown") + "). Upload it again.", "bad");
            return;
        }
        const until = "valid until " + timeText(info.not_after);
        let text = "Installed: " + info.subject + ", issued by " + info.issuer + ", " + until + ".";
        let kind = "ok";
        if (info.expired) {
            text = "The installed CA certificate (" + info.subject + ") has expired: it was " + until + ". Upload its successor.";
            kind = "bad";
        } else if (info.expires_soon) {
            text += " It expires in " + count(info.days_left, "day") + ": upload its successor before then.";
            kind = "warn";
        }
        setText("ca-state", text, kind);
    }

    // The status panel and the log, now; then again after a while, while the
    // tab is seen and the session lasts.
    async function refresh() {
        clearTimeout(refreshTimer);
        refreshTimer = null;
        if (!csrfToken) {
            return;
        }
        const [status, log] = await Promise.all([view(kStatusView), view(kLogView)]);
        if (!status.ok && (status.status === 401 || status.status === 403)) {
            endSession(describeRefusal(status));
            return;
        }
        if (status.ok) {
            showStatus(status.data || {});
        }
        if (log.ok) {
            showLog(log.data);
        }
        if (csrfToken && !refreshTimer) {
            refreshTimer = setTimeout(() => {
                if (document.visibilityState === "visible") {
                    refresh();
                }
            }, kRefreshMs);
        }
    }

    async function refreshCa() {
        const result = await view(kCaView);
        if (result.ok) {
            showCa(result.data);
        }
    }

    // ---- The form ----------------------------------------------------

    function guessServerType(server) {
        if (/^[0-9.]+$/.test(server) || server.includes(":")) {
            return "ip";
        }
        return server.includes(".") ? "fqdn" : "name";
    }

    function fillForm(settings) {
        $("enable").checked = settings.enable === true;
        $("server").value = typeof settings.server === "string" ? settings.server : "";
        $("server_type").value = guessServerType($("server").value);
        $("port").value = settings.port === undefined || settings.port === null ? "" : String(settings.port);
        const tcp = settings.protocol === "tcp";
        $("protocol-tcp").checked = tcp;
        $("protocol-udp").checked = !tcp;
        const ssl = $("ssl");
        ssl.checked = tcp && settings.ssl === true;
        ssl.dataset.wanted = "";
        ssl.dataset.udp = tcp ? "" : "1";
        $("format-ietf").checked = settings.format === "ietf";
        $("format-bsd").checked = settings.format !== "ietf";

        const levelText = typeof settings.level_filter === "string" ? settings.level_filter : "";
        const levels = parseLevelFilter(levelText);
        for (const [name] of kLevels) {
            $("level-" + name).checked = levels !== null && levels.has(name);
        }
        if (levels === null) {
            $("level_filter-error").textContent =
                "The stored level filter “" +
                levelText +
                "” is not a list of severities, and the client service does not start with it. Choose the severities and save.";
        }

        const apps = settings.app_filter && typeof settings.app_filter === "object" ? settings.app_filter : {};
        for (const [key] of kApps) {
            $("app-" + key).checked = apps[key] === true;
        }
        if (apps[""] === true) {
            $("app_filter-error").textContent =
                "The stored settings also name an application this page does not know; Save keeps only the ones checked here.";
        }
        syncControls();
    }

    // The destination and the filters can be changed only while forwarding
    // is on: switched off, the module keeps what is stored, so typed values
    // would be dropped. TLS runs over TCP only: with UDP its box is off, and
    // what it held comes back with TCP.
    function syncControls() {
        const off = !$("enable").checked;
        const ids = kDestinationControls.concat(
            kLevels.map(([name]) => "level-" + name),
            kApps.map(([key]) => "app-" + key)
        );
        for (const id of ids) {
            $(id).disabled = off;
        }
        const udp = !$("protocol-tcp").checked;
        const ssl = $("ssl");
        if (udp && ssl.dataset.udp !== "1") {
            ssl.dataset.wanted = ssl.checked ? "1" : "";
            ssl.checked = false;
            ssl.dataset.udp = "1";
        } else if (!udp && ssl.dataset.udp === "1") {
            ssl.checked = ssl.dataset.wanted === "1";
            ssl.dataset.udp = "";
        }
        ssl.disabled = off || udp;
        $("test").disabled = off || busy;
    }

    // What the client service would refuse to start with, refused here
    // before anything is stored or sent: {field, text} or null.
    function destinationRefusal(params) {
        if (params.server === "") {
            return { field: "server", text: "Server refused: enter the remote server's name or address." };
        }
        if (typeof params.port === "number" && (params.port < 1 || params.port > 65535)) {
            return { field: "port", text: "Port refused: enter a port from 1 to 65535." };
        }
        if (params.ssl && params.protocol !== "tcp") {
            return { field: "ssl", text: "TLS refused: TLS runs over TCP only. Choose TCP." };
        }
        return null;
    }

    // Shows a refusal of the page's own beside its control.
    function showRefusal(refusal, action, resultId) {
        showFieldError(refusal.field, refusal.text);
        setText(resultId, kRefusedSummary[action] + kFieldLabels[refusal.field] + " was refused (see above).", "bad");
    }

    // The port as typed: a whole number goes as a number, anything else as the
    // text it is, for the server to refuse by name.
    function portValue() {
        const text = $("port").value.trim();
        return /^[+-]?[0-9]+$/.test(text) ? Number(text) : text;
    }

    function destinationParams() {
        const tcp = $("protocol-tcp").checked;
        const params = {
            enable: $("enable").checked,
            server: $("server").value.trim(),
            port: portValue(),
            ssl: tcp && $("ssl").checked,
            format: $("format-ietf").checked ? "ietf" : "bsd",
        };
        if (tcp || $("protocol-udp").checked) {
            params.protocol = tcp ? "tcp" : "udp";
        }
        return params;
    }

    function setParams() {
        const params = destinationParams();
        params.level_filter = levelFilterText();
        params.app_filter = {};
        for (const [key] of kApps) {
            params.app_filter[key] = $("app-" + key).checked;
        }
        return params;
    }

    function testParams() {
        const params = destinationParams();
        params.server_type = $("server_type").value;
        return params;
    }

    // ---- Actions -----------------------------------------------------

    async function withBusy(action) {
        if (busy) {
            return;
        }
        busy = true;
        document.body.classList.add("busy");
        for (const button of document.querySelectorAll("#app button")) {
            button.disabled = true;
        }
        try {
            await action();
        } finally {
            for (const button of document.querySelectorAll("#app button")) {
                button.disabled = false;
            }
            document.body.classList.remove("busy");
            busy = false;
            syncControls();
        }
    }

    // A fresh get, and the form filled from it when fillFields.
    async function loadSettings(fillFields) {
        const result = await call(kClientApi, "get", {});
        if (!result.ok) {
            if (result.status === 401 || result.status === 403) {
                endSession(csrfToken ? describeRefusal(result) : "");
                return null;
            }
            const text = result.code === undefined ? describeRefusal(result) : describeCode(result.code, result.data, "get").text;
            setText("get-error", text, "bad");
            return null;
        }
        setText("get-error", "");
        const settings = result.data || {};
        stored = settings;
        if (fillFields) {
            clearFieldErrors();
            fillForm(settings);
        }
        return settings;
    }

    async function save() {
        clearResults();
        const params = setParams();
        if (params.enable) {
            const refusal = destinationRefusal(params);
            if (refusal) {
                showRefusal(refusal, "set", "save-result");
                return;
            }
            if (!kLevels.some(([name]) => $("level-" + name).checked)) {
                showRefusal(
                    { field: "level_filter", text: "Severities forwarded: check at least one severity." },
                    "set",
                    "save-result"
                );
                return;
            }
        }
        setText("save-result", "Saving…");
        const result = await call(kClientApi, "set", params);
        if (!result.ok) {
            const refusal = result.code === 5002 && result.notes ? result.notes.startRefusal : "";
            if (refusal) {
                const described = describeStartRefusal(refusal);
                if (described.field) {
                    showFieldError(described.field, kFieldLabels[described.field] + ": the client service refused it.");
                }
                setText("save-result", "Saved, but the client service did not start: " + sentence(described.text), "bad");
            } else {
                showFailure(result, "set", "save-result");
            }
            if (result.status !== 401 && result.status !== 403) {
                // A failed set may have stopped the service already.
                await loadSettings(false);
                await refresh();
            }
            return;
        }
        const settings = await loadSettings(true);
        await refresh();
        if (settings === null) {
            setText("save-result", "Saved.", "ok");
            return;
        }
        if (params.enable && !settings.enable) {
            setText("save-result", "Saved, but the client service is not running: the log below says why.", "bad");
            return;
        }
        setText(
            "save-result",
            params.enable ? "Saved. The client service was restarted." : "Saved. Forwarding is off.",
            "ok"
        );
    }

    async function test() {
        clearResults();
        const params = testParams();
        const refusal = destinationRefusal(params);
        if (refusal) {
            showRefusal(refusal, "test", "test-result");
            return;
        }
        setText("test-result", "Sending a test message…");
        const result = await call(kClientApi, "test", params);
        refresh();
        if (!result.ok) {
            if (result.code === 5005) {
                showTestFailure(result.notes || {}, params);
                return;
            }
            showFailure(result, "test", "test-result");
            return;
        }
        setText("test-result", "A test message was sent to " + params.server + " port " + params.port + ".", "ok");
    }

    // Why a test message did not go out: the sender's stage and cause when
    // the server caught them; without them, the module's own lookup of the
    // name failed (or the server type does not fit).
    function showTestFailure(notes, params) {
        let described;
        if (notes.sendStage) {
            described = describeSendFailure(notes.sendStage, notes.sendCause || "", params);
        } else if (params.server_type === "name" || params.server_type === "fqdn") {
            described = { field: "server", text: "the name “" + params.server + "” does not resolve" };
        } else {
            described = describeCode(5005, null, "test");
            setText("test-result", described.text, "bad");
            return;
        }
        if (described.field) {
            showFieldError(described.field, "Check " + kFieldLabels[described.field] + ": the test message failed here.");
        }
        setText("test-result", "Not sent: " + sentence(described.text), "bad");
    }

    async function upload() {
        clearResults();
        const input = $("upload_crt");
        if (!input.files || input.files.length === 0) {
            setText("upload-result", "Choose a certificate file first.", "bad");
            input.focus();
            return;
        }
        const form = new FormData();
        form.append("upload_crt", input.files[0], input.files[0].name);
        setText("upload-result", "Uploading…");
        const result = await call(kCaApi, "upload", form);
        if (!result.ok) {
            showFailure(result, "upload", "upload-result");
            return;
        }
        setText("upload-result", "The CA certificate “" + input.files[0].name + "” was installed.", "ok");
        await refreshCa();
    }

    async function download() {
        clearResults();
        const result = await call(kCaApi, "download", {});
        if (!result.ok) {
            showFailure(result, "download", "download-result");
            return;
        }
        if (!result.blob) {
            setText("download-result", "The server sent no file.", "bad");
            return;
        }
        const url = URL.createObjectURL(result.blob);
        const link = document.createElement("a");
        link.href = url;
        link.download = result.filename;
        document.body.append(link);
        link.click();
        link.remove();
        setTimeout(() => URL.revokeObjectURL(url), 60000);
        setText("download-result", "The CA certificate was saved as “" + result.filename + "”.", "ok");
    }

    // ---- Login and logout --------------------------------------------

    function showLogin(message) {
        $("app").hidden = true;
        $("logout").hidden = true;
        $("login-section").hidden = false;
        setText("login-error", message || "");
        $("password").focus();
    }

    function showApp() {
        $("login-section").hidden = true;
        $("app").hidden = false;
        $("logout").hidden = false;
    }

    function endSession(message) {
        clearTimeout(refreshTimer);
        refreshTimer = null;
        csrfToken = null;
        sessionStorage.removeItem(kTokenKey);
        showLogin(message);
    }

    async function login() {
        const password = $("password").value;
        if (password === "") {
            setText("login-error", "Enter the password.");
            $("password").focus();
            return;
        }
        $("login-button").disabled = true;
        setText("login-error", "");
        csrfToken = null;
        const result = await post("/webapi/auth/login", { password: password });
        $("login-button").disabled = false;
        if (!result.ok) {
            let text;
            if (result.status === 401) {
                text = "Wrong password.";
            } else if (result.status === 429) {
                text = "Too many failed attempts." + retryText(result.retryAfter);
            } else {
                text = result.code === undefined ? describeRefusal(result) : describeHostCode(result.code, "login");
            }
            setText("login-error", text);
            $("password").select();
            $("password").focus();
            return;
        }
        const token = result.data && typeof result.data.csrf_token === "string" ? result.data.csrf_token : "";
        if (!token) {
            setText("login-error", "The server's answer to the login lacks its security token.");
            return;
        }
        csrfToken = token;
        sessionStorage.setItem(kTokenKey, token);
        $("password").value = "";
        showApp();
        await withBusy(openApp);
        $("enable").focus();
    }

    // The form, the status panel, the log and the CA, once signed in.
    async function openApp() {
        await loadSettings(true);
        await Promise.all([refresh(), refreshCa()]);
    }

    async function logout() {
        await post("/webapi/auth/logout", {});
        endSession("You are logged out.");
    }

    // ---- Start -------------------------------------------------------

    function start() {
        buildChoices();
        $("protocol-udp").addEventListener("change", syncControls);
        $("protocol-tcp").addEventListener("change", syncControls);
        $("enable").addEventListener("change", syncControls);
        $("login-form").addEventListener("submit", (event) => {
            event.preventDefault();
            login();
        });
        // Enter in a field submits nothing: Save restarts the client
        // service, which only its own button may do.
        $("settings-form").addEventListener("submit", (event) => event.preventDefault());
        $("save").addEventListener("click", () => withBusy(save));
        $("test").addEventListener("click", () => withBusy(test));
        $("upload-form").addEventListener("submit", (event) => {
            event.preventDefault();
            withBusy(upload);
        });
        $("download").addEventListener("click", () => withBusy(download));
        $("logout").addEventListener("click", logout);

        csrfToken = sessionStorage.getItem(kTokenKey);
        // A tab out of sight is not refreshed; seen again, it is at once.
        document.addEventListener("visibilitychange", () => {
            if (document.visibilityState === "visible" && csrfToken && refreshTimer) {
                refresh();
            }
        });
        if (csrfToken) {
            showApp();
            withBusy(openApp);
        } else {
            showLogin("");
        }
    }

    start();
})();
