// The admin page as a person uses it: Debian's chromium, headless, against
// the installed webapi-server on loopback, with a real rsyslogd as the remote
// syslog server. Runs inside the tests' sandbox (a private /var/packages).
//
// node admin_page_test.js --cmake CMAKE --build-dir BUILD --out-dir DIR
// Leaves a screenshot of each state it visits (admin-page*.png, listed in
// docs/admin-page.md) and the server's output in DIR.
"use strict";

const assert = require("node:assert/strict");
const childProcess = require("node:child_process");
const fs = require("node:fs");
const net = require("node:net");
const dgram = require("node:dgram");
const os = require("node:os");
const path = require("node:path");
const { chromium } = require("playwright-core");
const { AxeBuilder } = require("@axe-core/playwright");

const kPackageRoot = "/var/packages/Orvanel/target";
const kConfDir = path.join(kPackageRoot, "service/conf");
const kPassword = "correct horse battery staple";
const kTestMessage = "This is a test of the remote syslog client on";
// Every wait of the test has this bound unless it says otherwise.
const kBoundMs = 20000;

function parseArgs(argv) {
    const args = {};
    for (let i = 0; i < argv.length; i += 2) {
        const name = argv[i].replace(/^--/, "");
        if (argv[i + 1] === undefined) {
            throw new Error("missing value for " + argv[i]);
        }
        args[name] = argv[i + 1];
    }
    for (const needed of ["cmake", "build-dir", "out-dir"]) {
        if (!args[needed]) {
            throw new Error("usage: admin_page_test.js --cmake CMAKE --build-dir BUILD --out-dir DIR");
        }
    }
    return args;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls until probe gives a truthy value; that value, or a failure naming what
// was awaited.
async function waitUntil(what, probe, boundMs = kBoundMs) {
    const end = Date.now() + boundMs;
    for (;;) {
        const value = await probe();
        if (value) {
            return value;
        }
        if (Date.now() > end) {
            throw new Error("gave up after " + boundMs + " ms waiting for " + what);
        }
        await sleep(100);
    }
}

// Runs a program by its argument list; throws with its output when it fails.
function run(argv, timeoutMs = 120000) {
    const r = childProcess.spawnSync(argv[0], argv.slice(1), { encoding: "utf8", timeout: timeoutMs });
    if (r.error || r.status !== 0) {
        throw new Error(
            argv.join(" ") + " failed (" + (r.error ? r.error.message : "status " + r.status) + "):\n" + r.stdout + r.stderr
        );
    }
    return r.stdout;
}

function tryBind(type, port) {
    return new Promise((resolve) => {
        if (type === "tcp") {
            const server = net.createServer();
            server.once("error", () => resolve(0));
            server.listen(port, "127.0.0.1", () => {
                const bound = server.address().port;
                server.close(() => resolve(bound));
            });
        } else {
            const socket = dgram.createSocket("udp4");
            socket.once("error", () => resolve(0));
            socket.bind(port, "127.0.0.1", () => {
                const bound = socket.address().port;
                socket.close(() => resolve(bound));
            });
        }
    });
}

// A loopback port free for TCP and for UDP alike (rsyslogd takes both).
async function freePort() {
    for (let attempt = 0; attempt < 50; ++attempt) {
        const port = await tryBind("tcp", 0);
        if (port && (await tryBind("udp", port)) === port) {
            return port;
        }
    }
    throw new Error("no free port");
}

function accepts(port) {
    return new Promise((resolve) => {
        const socket = net.connect({ host: "127.0.0.1", port: port });
        socket.setTimeout(1000);
        socket.once("connect", () => {
            socket.destroy();
            resolve(true);
        });
        socket.once("error", () => resolve(false));
        socket.once("timeout", () => {
            socket.destroy();
            resolve(false);
        });
    });
}

// A child that the test owns: its output goes to a file, and stop() ends it
// with SIGTERM, then SIGKILL after a bound.
class Child {
    constructor(name, argv, logFile) {
        this.name = name;
        this.logFile = logFile;
        const out = fs.openSync(logFile, "w");
        this.proc = childProcess.spawn(argv[0], argv.slice(1), { stdio: ["ignore", out, out] });
        fs.closeSync(out);
        this.exited = new Promise((resolve) => this.proc.once("exit", (code, signal) => resolve({ code, signal })));
        this.proc.once("error", () => {});
    }

    running() {
        return this.proc.exitCode === null && this.proc.signalCode === null;
    }

    // How it ended: {code, signal}; null when it outlived SIGKILL's bound.
    async stop() {
        if (this.running()) {
            this.proc.kill("SIGTERM");
            const done = await Promise.race([this.exited, sleep(10000).then(() => null)]);
            if (done === null) {
                this.proc.kill("SIGKILL");
            }
        }
        return Promise.race([this.exited, sleep(5000).then(() => null)]);
    }

    tail() {
        try {
            return fs.readFileSync(this.logFile, "utf8").split("\n").slice(-40).join("\n");
        } catch (e) {
            return "";
        }
    }
}

// The tests' CA, a certificate from it for the receiver on 127.0.0.1, and a
// file that is no certificate at all.
function makeCerts(dir) {
    const ca = { crt: path.join(dir, "ca.crt"), key: path.join(dir, "ca.key") };
    const srv = { crt: path.join(dir, "srv.crt"), key: path.join(dir, "srv.key"), csr: path.join(dir, "srv.csr") };
    const ext = path.join(dir, "ext.cnf");
    const curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"];
    run(["openssl", "req", "-x509", ...curve, "-keyout", ca.key, "-out", ca.crt, "-days", "30",
        "-subj", "/CN=Browser-Test-CA", "-addext", "basicConstraints=critical,CA:TRUE"]);
    run(["openssl", "req", ...curve, "-keyout", srv.key, "-out", srv.csr, "-subj", "/CN=127.0.0.1"]);
    fs.writeFileSync(ext, "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    run(["openssl", "x509", "-req", "-in", srv.csr, "-CA", ca.crt, "-CAkey", ca.key, "-CAcreateserial",
        "-out", srv.crt, "-days", "30", "-extfile", ext]);
    // A receiver whose certificate another CA signed.
    const other = { crt: path.join(dir, "other-ca.crt"), key: path.join(dir, "other-ca.key") };
    const otherSrv = { crt: path.join(dir, "other-srv.crt"), key: path.join(dir, "other-srv.key"), csr: path.join(dir, "other-srv.csr") };
    run(["openssl", "req", "-x509", ...curve, "-keyout", other.key, "-out", other.crt, "-days", "30",
        "-subj", "/CN=Another-CA", "-addext", "basicConstraints=critical,CA:TRUE"]);
    run(["openssl", "req", ...curve, "-keyout", otherSrv.key, "-out", otherSrv.csr, "-subj", "/CN=127.0.0.1"]);
    run(["openssl", "x509", "-req", "-in", otherSrv.csr, "-CA", other.crt, "-CAkey", other.key, "-CAcreateserial",
        "-out", otherSrv.crt, "-days", "30", "-extfile", ext]);
    const notCert = path.join(dir, "notes.txt");
    fs.writeFileSync(notCert, "these are my notes, not a certificate\n");
    // A PEM certificate's first line, and then more than the server takes.
    const bigFile = path.join(dir, "big.crt");
    fs.writeFileSync(bigFile, "-----BEGIN CERTIFICATE-----\n" + "A".repeat(2 * 1024 * 1024) + "\n");
    return { ca, srv, otherSrv, notCert, bigFile };
}

// rsyslogd as the remote server: plain TCP and UDP on one port, TLS with the
// tests' certificate on another, TLS with another CA's certificate on a
// third; it writes each message's fields as a line. stop() and start() take
// it away and bring it back on the same ports.
async function startReceiver(dir, certs) {
    const ports = [];
    while (ports.length < 3) {
        const port = await freePort();
        if (!ports.includes(port)) {
            ports.push(port);
        }
    }
    const [plain, tls, tlsOther] = ports;
    const work = path.join(dir, "work");
    fs.mkdirSync(work, { recursive: true });
    const q = (p) => JSON.stringify(p);
    const out = path.join(dir, "out.log");
    const conf = [
        `global(workDirectory=${q(work)} defaultNetstreamDriverCAFile=${q(certs.ca.crt)}`,
        `       defaultNetstreamDriverCertFile=${q(certs.srv.crt)} defaultNetstreamDriverKeyFile=${q(certs.srv.key)})`,
        `module(load="imtcp")`,
        `module(load="imudp")`,
        `template(name="fields" type="string" string="%hostname%|%app-name%|%syslogseverity-text%|%syslogfacility-text%|%msg%\\n")`,
        `input(type="imtcp" port="${plain}")`,
        `input(type="imudp" port="${plain}")`,
        `input(type="imtcp" port="${tls}" streamDriver.name="ossl" streamDriver.mode="1" streamDriver.authMode="anon"`,
        `      streamDriver.CertFile=${q(certs.srv.crt)} streamDriver.KeyFile=${q(certs.srv.key)})`,
        `input(type="imtcp" port="${tlsOther}" streamDriver.name="ossl" streamDriver.mode="1" streamDriver.authMode="anon"`,
        `      streamDriver.CertFile=${q(certs.otherSrv.crt)} streamDriver.KeyFile=${q(certs.otherSrv.key)})`,
        `action(type="omfile" file=${q(out)} template="fields")`,
        "",
    ].join("\n");
    const confFile = path.join(dir, "rsyslog.conf");
    fs.writeFileSync(confFile, conf);
    const receiver = {
        child: null,
        plain,
        tls,
        tlsOther,
        async start() {
            const child = new Child(
                "rsyslogd",
                ["/usr/sbin/rsyslogd", "-n", "-f", confFile, "-i", path.join(dir, "rsyslogd.pid")],
                path.join(dir, "rsyslogd.log")
            );
            this.child = child;
            await waitUntil("rsyslogd to listen", async () => {
                if (!child.running()) {
                    throw new Error("rsyslogd ended at start:\n" + child.tail());
                }
                return (await accepts(plain)) && (await accepts(tls)) && (await accepts(tlsOther));
            });
        },
        async stop() {
            const stopped = await this.child.stop();
            assert.ok(stopped !== null, "rsyslogd outlived SIGKILL");
            await waitUntil("rsyslogd's port to close", async () => !(await accepts(plain)));
        },
        // The received lines that contain token.
        lines(token) {
            let text = "";
            try {
                text = fs.readFileSync(out, "utf8");
            } catch (e) {
                return [];
            }
            return text.split("\n").filter((line) => line.includes(token));
        },
    };
    await receiver.start();
    return receiver;
}

async function startServer(outDir, passwordFile) {
    const program = path.join(kPackageRoot, "bin/webapi-server");
    if (!fs.existsSync(program)) {
        throw new Error("the installed package has no " + program);
    }
    const port = await freePort();
    const child = new Child(
        "webapi-server",
        [program, "--listen", "127.0.0.1:" + port, "--password-file", passwordFile],
        path.join(outDir, "webapi-server.log")
    );
    const base = "http://127.0.0.1:" + port;
    await waitUntil("webapi-server to serve the page", async () => {
        if (!child.running()) {
            throw new Error("webapi-server ended at start:\n" + child.tail());
        }
        try {
            return (await fetch(base + "/")).status === 200;
        } catch (e) {
            return false;
        }
    });
    return { child, base };
}

// ---- The page -----------------------------------------------------------

const kLevelNames = ["emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"];
const kAppKeys = ["norvel", "tessik", "qrp", "bramhold", "smeb", "ovk", "quelvex", "tarnlift", "hollet", "farhollet", "pqz"];

async function setChecked(page, selector, on) {
    if (on) {
        await page.check(selector);
    } else {
        await page.uncheck(selector);
    }
}

// Fills the form with the settings given, leaving the rest as it is.
async function fill(page, s) {
    if (s.enable !== undefined) {
        await setChecked(page, "#enable", s.enable);
    }
    if (s.server !== undefined) {
        await page.fill("#server", s.server);
    }
    if (s.serverType !== undefined) {
        await page.selectOption("#server_type", s.serverType);
    }
    if (s.port !== undefined) {
        await page.fill("#port", s.port);
    }
    if (s.protocol !== undefined) {
        await page.check("#protocol-" + s.protocol);
    }
    if (s.ssl !== undefined) {
        await setChecked(page, "#ssl", s.ssl);
    }
    if (s.format !== undefined) {
        await page.check("#format-" + s.format);
    }
    if (s.levels !== undefined) {
        for (const name of kLevelNames) {
            await setChecked(page, "#level-" + name, s.levels.includes(name));
        }
    }
    if (s.apps !== undefined) {
        for (const key of kAppKeys) {
            await setChecked(page, "#app-" + key, s.apps.includes(key));
        }
    }
}

// What the form shows now, in the terms of fill().
async function formState(page) {
    return page.evaluate(
        ([levelNames, appKeys]) => {
            const $ = (id) => document.getElementById(id);
            return {
                enable: $("enable").checked,
                server: $("server").value,
                port: $("port").value,
                protocol: $("protocol-tcp").checked ? "tcp" : $("protocol-udp").checked ? "udp" : "",
                ssl: $("ssl").checked,
                format: $("format-ietf").checked ? "ietf" : $("format-bsd").checked ? "bsd" : "",
                levels: levelNames.filter((n) => $("level-" + n).checked),
                apps: appKeys.filter((k) => $("app-" + k).checked),
            };
        },
        [kLevelNames, kAppKeys]
    );
}

// Waits until the result line has settled on success or failure; its text.
async function resultOf(page, id) {
    const line = page.locator("#" + id);
    await line.and(page.locator(".ok, .bad")).waitFor({ timeout: kBoundMs });
    return { ok: await line.evaluate((e) => e.classList.contains("ok")), text: await line.textContent() };
}

async function loggedInForm(page) {
    await page.locator("#service-state").filter({ hasNotText: "Reading the settings" }).waitFor({ timeout: kBoundMs });
    await page.waitForFunction(() => !document.body.classList.contains("busy"), null, { timeout: kBoundMs });
}

// The status panel's sentence once it holds text, waited for without a
// reload: the panel refreshes itself.
async function panelSays(page, text) {
    await page.locator("#service-state", { hasText: text }).waitFor({ timeout: kBoundMs });
    return {
        kind: await page.locator("#service-state").evaluate((e) => e.className),
        reason: await page.locator("#service-reason").textContent(),
    };
}

// An accessibility scan of the page as it is now; any violation fails.
async function scan(page, state) {
    const results = await new AxeBuilder({ page }).analyze();
    const found = results.violations.map(
        (v) => v.id + " (" + v.impact + "): " + v.help + " at " + v.nodes.map((n) => n.target.join(" ")).join(", ")
    );
    assert.deepEqual(found, [], "accessibility violations in the state " + state);
}

// The client service's pid, from its job's pid file.
function clientPid() {
    const file = path.join(kPackageRoot, "var/run/pkg-Orvanel-client.pid");
    return fs.existsSync(file) ? Number.parseInt(fs.readFileSync(file, "utf8"), 10) : 0;
}

function alive(pid) {
    try {
        process.kill(pid, 0);
        return true;
    } catch (e) {
        return false;
    }
}

// ---- The run ------------------------------------------------------------

async function main() {
    const args = parseArgs(process.argv.slice(2));
    const outDir = path.resolve(args["out-dir"]);
    fs.mkdirSync(outDir, { recursive: true });
    const work = fs.mkdtempSync(path.join(os.tmpdir(), "orvanel-browser-"));
    const children = [];
    let browser = null;
    let step = 0;
    const pageErrors = [];
    const missingFiles = [];
    const sets = [];
    const ok = (what) => console.log("ok " + ++step + " - " + what);

    try {
        fs.rmSync(path.dirname(kPackageRoot), { recursive: true, force: true });
        run([args.cmake, "--install", args["build-dir"], "--prefix", kPackageRoot]);
        const certs = makeCerts(work);
        const receiver = await startReceiver(work, certs);
        children.push({ name: "rsyslogd", stop: () => receiver.child.stop(), tail: () => receiver.child.tail(),
            logFile: receiver.child.logFile });
        const passwordFile = path.join(work, "password");
        fs.writeFileSync(passwordFile, kPassword + "\n", { mode: 0o600 });
        const server = await startServer(outDir, passwordFile);
        children.push(server.child);
        ok("the package, rsyslogd and webapi-server are up");

        browser = await chromium.launch({ executablePath: process.env.ORVANEL_CHROMIUM || "/usr/bin/chromium" });
        const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, acceptDownloads: true });
        const page = await context.newPage();
        page.setDefaultTimeout(kBoundMs);
        const shot = (name) => page.screenshot({ path: path.join(outDir, name), fullPage: true });
        // The server's Content-Security-Policy allows no inline script or
        // style: the page must not need any.
        page.on("console", (msg) => {
            if (msg.type() === "error" && /Content.Security.Policy|Refused to/i.test(msg.text())) {
                pageErrors.push(msg.text());
            }
        });
        page.on("pageerror", (error) => pageErrors.push(String(error)));
        // Every file the page asks for is there (its icon included).
        page.on("response", (response) => {
            const url = new URL(response.url());
            if (!url.pathname.startsWith("/webapi/") && response.status() !== 200 && response.status() !== 304) {
                missingFiles.push(url.pathname + " " + response.status());
            }
        });
        page.on("request", (request) => {
            if (request.url().endsWith("/YELT.Orvanel.Client/1/set")) {
                sets.push(request.url());
            }
        });

        // Log in with the keyboard alone: the password field has the focus.
        // Failed logins past the free ones make the next wait a second.
        const served = await page.goto(server.base + "/");
        assert.match(served.headers()["content-security-policy"] || "", /default-src 'self'/);
        await page.locator("#login-section").waitFor({ state: "visible" });
        await scan(page, "login");
        await page.keyboard.type("not the password");
        await page.keyboard.press("Enter");
        await page.locator("#login-error", { hasText: "Wrong password." }).waitFor();
        assert.equal(await page.evaluate(() => document.activeElement.id), "password");
        let throttled = "";
        for (let attempt = 0; attempt < 6 && !throttled; ++attempt) {
            await page.evaluate(() => (document.getElementById("login-error").textContent = ""));
            await page.fill("#password", "still not the password");
            await page.keyboard.press("Enter");
            const line = page.locator("#login-error");
            await line.filter({ hasText: /./ }).waitFor();
            const text = await line.textContent();
            if (text.startsWith("Too many")) {
                throttled = text;
            }
        }
        assert.equal(throttled, "Too many failed attempts. Try again in 1 second.");
        await scan(page, "login refused");
        // The server's wait of a second after that failure.
        await sleep(1500);
        await page.fill("#password", "");
        await page.keyboard.type(kPassword);
        await page.keyboard.press("Enter");
        await page.locator("#app").waitFor({ state: "visible" });
        await loggedInForm(page);
        ok("a wrong password is refused, a login too soon after failures says the wait in words; the right one, typed and entered, opens the form");

        // The package's defaults, from get: forwarding off, and its fields
        // cannot be changed until it is on; TLS cannot be had over UDP.
        const defaults = await formState(page);
        assert.equal(defaults.enable, false);
        assert.equal(defaults.protocol, "udp");
        await panelSays(page, "Forwarding is switched off");
        for (const id of ["server", "port", "protocol-tcp", "format-ietf", "level-err", "app-norvel", "test"]) {
            assert.equal(await page.isDisabled("#" + id), true, id + " while forwarding is off");
        }
        assert.match(await page.textContent("#version"), /^[0-9]+\.[0-9]+/);
        await scan(page, "forwarding off");
        await page.check("#enable");
        assert.equal(await page.isDisabled("#server"), false);
        assert.equal(await page.isDisabled("#ssl"), true, "TLS is off limits over UDP");
        await page.check("#protocol-tcp");
        assert.equal(await page.isDisabled("#ssl"), false, "TLS can be had over TCP");
        ok("the form shows get's values, its fields disabled while forwarding is off; TLS is disabled for UDP only; the footer names the version");

        const saved = {
            enable: true,
            server: "127.0.0.1",
            serverType: "ip",
            port: String(receiver.plain),
            protocol: "tcp",
            ssl: false,
            format: "ietf",
            levels: ["emerg", "alert", "crit", "err", "warning", "notice"],
            apps: ["norvel", "pqz"],
        };
        await fill(page, saved);
        await page.click("#test");
        const tested = await resultOf(page, "test-result");
        assert.ok(tested.ok, "Test: " + tested.text);
        await waitUntil("the receiver to get the test message", () => receiver.lines(kTestMessage).length > 0);
        ok("Test sends a message that the receiver gets");

        // Enter in a text field submits nothing: Save restarts the service.
        await page.focus("#server");
        await page.keyboard.press("Enter");
        await page.focus("#port");
        await page.keyboard.press("Enter");
        await sleep(300);
        assert.deepEqual(sets, [], "Enter in a text field called set");
        // The next action clears the last one's result line.
        assert.notEqual(await page.textContent("#test-result"), "");
        await page.click("#save");
        const savedResult = await resultOf(page, "save-result");
        assert.ok(savedResult.ok, "Save: " + savedResult.text);
        assert.equal(await page.textContent("#test-result"), "", "the test's result outlived the next action");
        assert.equal(sets.length, 1);
        // The client service now forwards the records of the applications
        // chosen: one from Norvel arrives, one from Tessik does not.
        const socket = path.join(kPackageRoot, "var/run/client.sock");
        await waitUntil("the client service's socket", () => fs.existsSync(socket));
        const token = "browser-" + process.pid + "-" + Date.now();
        run(["/usr/bin/logger", "-u", socket, "-t", "Tessik", token + "-filtered"]);
        run(["/usr/bin/logger", "-u", socket, "-t", "Norvel", token + "-forwarded"]);
        await waitUntil("the forwarded record", () => receiver.lines(token + "-forwarded").length > 0);
        assert.deepEqual(receiver.lines(token + "-filtered"), [], "a record of an application not chosen");
        const delivering = await panelSays(page, "Delivering: records go over TCP to 127.0.0.1 port " + receiver.plain);
        assert.match(delivering.kind, /\bok\b/);
        await page.locator("#fig-delivered").filter({ hasText: /UTC$/ }).waitFor();
        await page.locator("#fig-filtered").filter({ hasText: /^[1-9]/ }).waitFor();
        ok("Enter in a field saves nothing; Save stores the settings, the service runs and forwards what the filters let through, and the panel says it delivers");

        await shot("admin-page.png");
        await scan(page, "delivering");

        await page.reload();
        await loggedInForm(page);
        const { serverType, ...stored } = saved;
        assert.deepEqual(await formState(page), stored);
        ok("after a reload the form shows the saved values");

        // Refusals are named by the control that caused them, and change
        // nothing that was stored. Those of the page's own call nothing.
        const closedPort = await freePort();
        const kRefusals = [
            { what: "a port that is no number", action: "save", change: { port: "5x14" }, field: "port",
              text: /^Port refused: enter a whole number\.$/, calls: true },
            { what: "a port above 65535", action: "save", change: { port: "70000" }, field: "port",
              text: /^Port refused: enter a port from 1 to 65535\.$/, screenshot: "admin-page-refused.png" },
            { what: "port 0", action: "save", change: { port: "0" }, field: "port",
              text: /^Port refused: enter a port from 1 to 65535\.$/ },
            { what: "no server while forwarding is on", action: "save", change: { server: "" }, field: "server",
              text: /^Server refused: enter the remote server's name or address\.$/ },
            { what: "TLS before a CA certificate is installed", action: "save", change: { ssl: true }, field: "ssl",
              text: /^TLS refused: no CA certificate is installed/, calls: true },
            { what: "a port that is no number, in a test", action: "test", change: { port: "" }, field: "port",
              text: /^Port refused: enter a whole number\.$/ },
            { what: "port 0, in a test", action: "test", change: { port: "0" }, field: "port",
              text: /^Port refused: enter a port from 1 to 65535\.$/ },
            { what: "a server name that does not resolve", action: "test",
              change: { server: "no-such-host.invalid", serverType: "fqdn" }, field: "server",
              result: /^Not sent: the name “no-such-host\.invalid” does not resolve\.$/,
              screenshot: "admin-page-test-unresolved.png" },
            { what: "a closed port", action: "test", change: { port: String(closedPort) }, field: "port",
              result: new RegExp("^Not sent: 127\\.0\\.0\\.1 refused the connection on port " + closedPort + " \\(TCP\\)\\.$"),
              screenshot: "admin-page-test-refused.png" },
        ];
        const kSummaries = { save: ["save-result", "Nothing was saved: "], test: ["test-result", "No test message was sent: "] };
        for (const c of kRefusals) {
            const setsBefore = sets.length;
            await fill(page, c.change);
            await page.click("#" + c.action);
            const [resultId, prefix] = kSummaries[c.action];
            const summary = await resultOf(page, resultId);
            assert.ok(!summary.ok, c.what + ": " + summary.text);
            if (c.text) {
                await page.locator("#" + c.field + "-error").filter({ hasText: c.text }).waitFor();
                assert.ok(summary.text.startsWith(prefix), c.what + ": " + summary.text);
            } else {
                assert.match(summary.text, c.result, c.what);
            }
            assert.equal(await page.getAttribute("#" + c.field, "aria-invalid"), "true", c.what);
            assert.equal(await page.evaluate(() => document.activeElement.id), c.field, c.what + ": focus");
            if (c.action === "save") {
                assert.equal(sets.length - setsBefore, c.calls ? 1 : 0, c.what + ": calls of set");
            }
            if (c.screenshot) {
                await shot(c.screenshot);
            }
            await scan(page, c.what);
            await page.reload();
            await loggedInForm(page);
            assert.deepEqual(await formState(page), stored, c.what + " changed the stored settings");
            ok("refused and named next to its control: " + c.what);
        }

        // The receiver goes away and comes back: the panel follows without a
        // reload, with the reason while nothing is delivered.
        const reloads = [];
        page.on("framenavigated", (frame) => frame === page.mainFrame() && reloads.push(frame.url()));
        await receiver.stop();
        const away = token + "-away";
        run(["/usr/bin/logger", "-u", socket, "-t", "Norvel", away]);
        const retrying = await panelSays(page, "Not delivering: the client service has no connection to the server and keeps retrying.");
        assert.match(retrying.kind, /\bbad\b/);
        await page.locator("#service-reason", {
            hasText: new RegExp("^Last failure at .* UTC: 127\\.0\\.0\\.1 refused the connection on port " + receiver.plain + " \\(TCP\\)\\.$"),
        }).waitFor();
        await shot("admin-page-not-delivering.png");
        await scan(page, "not delivering");
        await receiver.start();
        await panelSays(page, "Delivering: records go over TCP");
        await waitUntil("the record sent while the receiver was away", () => receiver.lines(away).length > 0);
        await page.locator("#log-lines li", { hasText: "connected again" }).first().waitFor();
        await page.locator("#log-lines li", { hasText: "failed at connect" }).first().waitFor();
        await shot("admin-page-delivering.png");
        assert.deepEqual(reloads, [], "the page reloaded itself");
        ok("the panel goes from delivering to not delivering with the reason when the receiver stops, and back when it returns, without a reload; the log view shows the connection lines");

        // A client that died is not one that was switched off.
        const pid = clientPid();
        assert.ok(pid > 0 && alive(pid), "the client service's pid");
        process.kill(pid, "SIGKILL");
        await waitUntil("the client service to end", () => !alive(pid));
        const died = await panelSays(page, "The client service is not running although forwarding is on");
        assert.match(died.kind, /\bbad\b/);
        await shot("admin-page-died.png");
        await scan(page, "died");
        ok("a client service that died has a sentence of its own");

        // A save that the client service refuses to start with says the
        // client's own reason: its disk queue held by another process.
        const spool = path.join(kPackageRoot, "var/spool/client");
        const spoolFree = () => childProcess.spawnSync("/usr/bin/flock", ["-n", spool, "/bin/true"]).status === 0;
        // flock and the sleep that inherits its lock, as one process group.
        const holder = childProcess.spawn("/usr/bin/flock", [spool, "/bin/sleep", "120"], { detached: true, stdio: "ignore" });
        const release = async () => {
            try {
                process.kill(-holder.pid, "SIGKILL");
            } catch (e) {
                // Gone already.
            }
            await waitUntil("the spool to be free", spoolFree);
        };
        children.push({ name: "flock", logFile: "-", tail: () => "", stop: release });
        await waitUntil("the spool to be held", () => !spoolFree());
        await page.click("#save");
        const refusedStart = await resultOf(page, "save-result");
        assert.equal(refusedStart.ok, false);
        assert.equal(refusedStart.text,
            "Saved, but the client service did not start: the disk queue " + spool + " is in use by another process.");
        await shot("admin-page-start-refused.png");
        await scan(page, "start refused");
        await release();
        await page.click("#save");
        assert.ok((await resultOf(page, "save-result")).ok);
        await panelSays(page, "Delivering");
        ok("a save that the client service refuses to start with shows the client's own reason");

        // The CA certificate: a file that is none is refused, the test's CA
        // is installed, and Test over TLS then verifies the receiver with it.
        await page.locator("#ca-state", { hasText: "No CA certificate is installed" }).waitFor();
        const kBadUploads = [
            { what: "a file that is no certificate", file: certs.notCert, text: /^The file was refused: it is not a CA certificate/ },
            { what: "a file over 1 MiB", file: certs.bigFile, text: /^The request is larger than the server accepts/ },
        ];
        for (const c of kBadUploads) {
            await page.setInputFiles("#upload_crt", c.file);
            await page.click("#upload");
            const refused = await resultOf(page, "upload-result");
            assert.ok(!refused.ok && c.text.test(refused.text), c.what + ": " + refused.text);
        }
        assert.equal(fs.existsSync(path.join(kConfDir, "client_keys/ca.crt")), false, "a refused upload installed a file");
        await page.setInputFiles("#upload_crt", certs.ca.crt);
        await page.click("#upload");
        const uploaded = await resultOf(page, "upload-result");
        assert.ok(uploaded.ok, "upload: " + uploaded.text);
        assert.equal(
            fs.readFileSync(path.join(kConfDir, "client_keys/ca.crt"), "utf8"),
            fs.readFileSync(certs.ca.crt, "utf8")
        );
        // The test's CA lasts 30 days: it expires soon.
        const caState = page.locator("#ca-state");
        await caState.filter({ hasText: /^Installed: CN=Browser-Test-CA, issued by CN=Browser-Test-CA, valid until 20\d\d-\d\d-\d\d \d\d:\d\d:\d\d UTC\. It expires in (29|30) days: upload its successor before then\.$/ }).waitFor();
        assert.match(await caState.evaluate((e) => e.className), /\bwarn\b/);
        await shot("admin-page-ca.png");
        await scan(page, "CA installed");
        await fill(page, { port: String(receiver.tls), protocol: "tcp", ssl: true });
        const before = receiver.lines(kTestMessage).length;
        await page.click("#test");
        const tlsTest = await resultOf(page, "test-result");
        assert.ok(tlsTest.ok, "Test over TLS: " + tlsTest.text);
        await waitUntil("the test message over TLS", () => receiver.lines(kTestMessage).length > before);
        // A receiver whose certificate another CA signed.
        await fill(page, { port: String(receiver.tlsOther) });
        await page.click("#test");
        let otherCa = await resultOf(page, "test-result");
        // Now and then rsyslogd leaves a new TLS connection unanswered until
        // the sender gives up (it then logs "unexpected eof while reading").
        // What is looked at here is the page's sentence for a certificate of
        // another CA, so a handshake that timed out is tried once more.
        if (/^Not sent: the TLS handshake .* \(timed out after/.test(otherCa.text)) {
            await page.click("#test");
            otherCa = await resultOf(page, "test-result");
        }
        assert.equal(otherCa.text, "Not sent: the server's certificate is not signed by the uploaded CA.");
        assert.equal(await page.getAttribute("#upload_crt", "aria-invalid"), "true");
        await shot("admin-page-test-other-ca.png");
        await scan(page, "test against another CA");
        await fill(page, { port: String(receiver.tls) });
        await page.click("#save");
        const tlsSaved = await resultOf(page, "save-result");
        assert.ok(tlsSaved.ok, "Save with TLS: " + tlsSaved.text);
        assert.equal(await page.getAttribute("#upload_crt", "aria-invalid"), null, "a mark outlived the next action");
        await panelSays(page, "Delivering: records go over TLS");
        ok("a file that is no certificate and one too large are refused; the test's CA is installed and shown with its expiry, verifies the receiver over TLS, refuses one of another CA, and is saved with it");

        const [download] = await Promise.all([page.waitForEvent("download"), page.click("#download")]);
        assert.equal(download.suggestedFilename(), "ca.crt");
        const downloaded = path.join(outDir, "downloaded-ca.crt");
        await download.saveAs(downloaded);
        const bytes = fs.readFileSync(downloaded, "utf8");
        assert.ok(bytes.startsWith("-----BEGIN CERTIFICATE-----\n"), "a PEM certificate: " + bytes.slice(0, 60));
        run(["openssl", "x509", "-noout", "-in", downloaded]);
        assert.equal(bytes, fs.readFileSync(path.join(kConfDir, "keys/ca.crt"), "utf8"));
        await page.locator("#download-result.ok").waitFor();
        assert.equal(await page.textContent("#save-result"), "", "the save's result outlived the next action");
        ok("Download saves the package's own CA certificate");

        // Every control has a label, and nothing is wider than a phone.
        const unlabelled = await page.evaluate(() =>
            [...document.querySelectorAll("input, select, textarea")]
                .filter((e) => e.labels.length === 0 && !e.getAttribute("aria-label"))
                .map((e) => e.id || e.name)
        );
        assert.deepEqual(unlabelled, []);
        await page.setViewportSize({ width: 360, height: 780 });
        await page.reload();
        await loggedInForm(page);
        await page.locator("#log-lines li").first().waitFor();
        const width = await page.evaluate(() => document.documentElement.scrollWidth);
        assert.ok(width <= 360, "the page is " + width + " px wide at a width of 360 px");
        await shot("admin-page-360.png");
        await scan(page, "360 px");
        await page.setViewportSize({ width: 1280, height: 900 });
        ok("every control has a label; the page fits 360 px");

        // Logout ends the session: the page asks for the password again and
        // the old token opens nothing.
        // Left with TLS unticked and then on UDP, for the next login to fill
        // anew.
        await page.uncheck("#ssl");
        await page.check("#protocol-udp");
        const oldToken = await page.evaluate(() => sessionStorage.getItem("orvanel.csrf"));
        await page.click("#logout");
        await page.locator("#login-section").waitFor({ state: "visible" });
        const status = await page.evaluate(
            (t) =>
                fetch("/webapi/YELT.Orvanel.Client/1/get", {
                    method: "POST",
                    headers: { "Content-Type": "application/json", "X-CSRF-Token": t },
                    body: "{}",
                }).then((r) => r.status),
            oldToken
        );
        assert.equal(status, 401);
        assert.equal(await page.evaluate(() => sessionStorage.getItem("orvanel.csrf")), null);
        const statusView = await page.evaluate(() => fetch("/webapi/client/status").then((r) => r.status));
        assert.equal(statusView, 401);
        ok("logout ends the session");

        // The next login shows what is stored, TLS included, whatever the
        // form held before.
        await page.fill("#password", kPassword);
        await page.press("#password", "Enter");
        await page.locator("#app").waitFor({ state: "visible" });
        await loggedInForm(page);
        const again = await formState(page);
        assert.deepEqual([again.protocol, again.ssl, again.port], ["tcp", true, String(receiver.tls)]);
        assert.equal(await page.isDisabled("#ssl"), false);
        ok("a new login fills the form with the stored TCP and TLS");

        // Switched off, the destination cannot be edited, so nothing typed is
        // dropped behind a "Saved.".
        await page.uncheck("#enable");
        for (const id of ["server", "port", "protocol-udp", "ssl", "format-bsd", "level-info", "app-pqz", "test"]) {
            assert.equal(await page.isDisabled("#" + id), true, id + " while forwarding is off");
        }
        await page.click("#save");
        const off = await resultOf(page, "save-result");
        assert.ok(off.ok && off.text === "Saved. Forwarding is off.", off.text);
        await panelSays(page, "Forwarding is switched off");
        await shot("admin-page-off.png");
        await scan(page, "switched off");
        await page.reload();
        await loggedInForm(page);
        const kept = await formState(page);
        assert.deepEqual([kept.enable, kept.protocol, kept.ssl, kept.port], [false, "tcp", true, String(receiver.tls)]);
        ok("switched off, the destination fields are disabled, Save stores the switch and keeps the destination");

        assert.deepEqual(pageErrors, [], "errors in the page");
        assert.deepEqual(missingFiles, [], "files the page asked for and did not get");
        ok("no script error, no Content-Security-Policy violation, no file missing (the icon included)");
        await browser.close();
        browser = null;

        // A clean stop, and under the sanitizers no report of theirs.
        const stopped = await server.child.stop();
        assert.deepEqual(stopped, { code: 0, signal: null }, "webapi-server's end on SIGTERM:\n" + server.child.tail());
        assert.doesNotMatch(fs.readFileSync(server.child.logFile, "utf8"), /Sanitizer/);
        ok("webapi-server stops on SIGTERM with status 0");
    } catch (error) {
        console.log("not ok " + ++step + " - " + (error && error.stack ? error.stack : error));
        for (const child of children) {
            console.log("--- " + child.name + " (" + child.logFile + ")\n" + child.tail());
        }
        const clientLog = path.join(kPackageRoot, "var/log/pkg-Orvanel-client.log");
        if (fs.existsSync(clientLog)) {
            console.log("--- client service\n" + fs.readFileSync(clientLog, "utf8").split("\n").slice(-30).join("\n"));
        }
        process.exitCode = 1;
    } finally {
        if (browser) {
            await browser.close().catch(() => {});
        }
        // The client service must not outlive the test.
        const webapiCall = path.join(kPackageRoot, "bin/webapi-call");
        if (fs.existsSync(webapiCall)) {
            childProcess.spawnSync(
                webapiCall,
                ["--module", path.join(kPackageRoot, "lib/YELT.Orvanel.Client.so"), "YELT.Orvanel.Client", "1", "set",
                    '{"enable":false}'],
                { timeout: 60000 }
            );
        }
        for (const child of children.reverse()) {
            await child.stop();
        }
        fs.rmSync(work, { recursive: true, force: true });
    }
}

main().catch((error) => {
    console.log("not ok - " + (error && error.stack ? error.stack : error));
    process.exitCode = 1;
});
