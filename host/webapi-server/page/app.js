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
    };

    let csrfToken = null;
    let busy = false;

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
            return { ok: false, code: body.error.code, data: body.error.data === undefined ? null : body.error.data };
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

    function retryText(retryAfter) {
        const seconds = Number.parseInt(retryAfter || "", 10);
        return Number.isFinite(seconds) ? " Try again in " + seconds + " seconds." : " Try again later.";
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
                return { field: "port", text: "Port refused: it must lie between 0 and 65535." };
            default:
                return { field: null, text: describeHostCode(code, action) };
        }
    }

    // ---- Showing results ----------------------------------------------

    function setText(id, text, kind) {
        const element = $(id);
        element.textContent = text || "";
        element.classList.remove("ok", "bad");
        if (text && kind) {
            element.classList.add(kind);
        }
    }

    function clearFieldErrors() {
        for (const element of document.querySelectorAll("#settings-form .error")) {
            element.textContent = "";
        }
        for (const element of document.querySelectorAll("#settings-form [aria-invalid]")) {
            element.removeAttribute("aria-invalid");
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

    function describeService(settings) {
        if (!settings.enable) {
            return "The client service is not running: no records are forwarded.";
        }
        const transport = settings.protocol === "tcp" ? (settings.ssl ? "TLS" : "TCP") : "UDP";
        return (
            "The client service is running: records go to " +
            settings.server +
            " port " +
            settings.port +
            " over " +
            transport +
            " in " +
            (settings.format === "ietf" ? "IETF" : "BSD") +
            " form."
        );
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
        ssl.disabled = !tcp;
        ssl.dataset.wanted = "";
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
    }

    // TLS runs over TCP only: with UDP the box is off and cannot be turned on.
    function syncTls() {
        const udp = !$("protocol-tcp").checked;
        const ssl = $("ssl");
        if (udp && !ssl.disabled) {
            ssl.dataset.wanted = ssl.checked ? "1" : "";
            ssl.checked = false;
        } else if (!udp && ssl.disabled) {
            ssl.checked = ssl.dataset.wanted === "1";
        }
        ssl.disabled = udp;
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
        }
    }

    // A fresh get: the form too when fillFields, else only the service state.
    async function loadSettings(fillFields) {
        const result = await call(kClientApi, "get", {});
        if (!result.ok) {
            if (result.status === 401 || result.status === 403) {
                endSession(csrfToken ? describeRefusal(result) : "");
                return null;
            }
            setText("service-state", "The service's state is not known.");
            const text = result.code === undefined ? describeRefusal(result) : describeCode(result.code, result.data, "get").text;
            setText("get-error", text, "bad");
            return null;
        }
        setText("get-error", "");
        const settings = result.data || {};
        if (fillFields) {
            clearFieldErrors();
            fillForm(settings);
        }
        setText("service-state", describeService(settings), settings.enable ? "ok" : null);
        return settings;
    }

    async function save() {
        clearFieldErrors();
        setText("save-result", "");
        setText("test-result", "");
        const params = setParams();
        if (!kLevels.some(([name]) => $("level-" + name).checked)) {
            showFieldError("level_filter", "Severities forwarded: check at least one severity.");
            setText("save-result", "Nothing was saved.", "bad");
            return;
        }
        setText("save-result", "Saving…");
        const result = await call(kClientApi, "set", params);
        if (!result.ok) {
            showFailure(result, "set", "save-result");
            if (result.status !== 401 && result.status !== 403) {
                // A failed set may have stopped the service already.
                await loadSettings(false);
            }
            return;
        }
        const settings = await loadSettings(true);
        if (settings === null) {
            setText("save-result", "Saved.", "ok");
            return;
        }
        if (params.enable && !settings.enable) {
            setText(
                "save-result",
                "Saved, but the client service is not running: its log (var/log/pkg-Orvanel-client.log) says why.",
                "bad"
            );
            return;
        }
        setText("save-result", params.enable ? "Saved. The client service was restarted." : "Saved. Forwarding is off.", "ok");
    }

    async function test() {
        clearFieldErrors();
        setText("test-result", "");
        setText("save-result", "");
        const params = testParams();
        setText("test-result", "Sending a test message…");
        const result = await call(kClientApi, "test", params);
        if (!result.ok) {
            showFailure(result, "test", "test-result");
            return;
        }
        setText("test-result", "A test message was sent to " + params.server + " port " + params.port + ".", "ok");
    }

    async function upload() {
        setText("upload-result", "");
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
    }

    async function download() {
        setText("download-result", "");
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
        await withBusy(() => loadSettings(true));
        $("enable").focus();
    }

    async function logout() {
        await post("/webapi/auth/logout", {});
        endSession("You are logged out.");
    }

    // ---- Start -------------------------------------------------------

    function start() {
        buildChoices();
        $("protocol-udp").addEventListener("change", syncTls);
        $("protocol-tcp").addEventListener("change", syncTls);
        $("login-form").addEventListener("submit", (event) => {
            event.preventDefault();
            login();
        });
        $("settings-form").addEventListener("submit", (event) => {
            event.preventDefault();
            withBusy(save);
        });
        $("test").addEventListener("click", () => withBusy(test));
        $("upload-form").addEventListener("submit", (event) => {
            event.preventDefault();
            withBusy(upload);
        });
        $("download").addEventListener("click", () => withBusy(download));
        $("logout").addEventListener("click", logout);

        csrfToken = sessionStorage.getItem(kTokenKey);
        if (csrfToken) {
            showApp();
            withBusy(() => loadSettings(true));
        } else {
            showLogin("");
        }
    }

    start();
})();
