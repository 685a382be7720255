// The admin page as a person uses it: Debian's chromium, headless, against
// the installed webapi-server on loopback, with a real rsyslogd as the remote
// syslog server. Runs inside the tests' sandbox (a private /var/packages).
//
// node admin_page_test.js --cmake CMAKE --build-dir BUILD --out-dir DIR
// Leaves admin-page.png (the filled form) and admin-page-360.png (phone
// width) in DIR, with the server's and rsyslogd's output.
"use strict";

const assert = require("node:assert/strict");
const childProcess = require("node:child_process");
const fs = require("node:fs");
const net = require("node:net");
const dgram = require("node:dgram");
const os = require("node:os");
const path = require("node:path");
const { chromium } = require("playwright-core");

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

    async stop() {
        if (!this.running()) {
            return;
        }
        this.proc.kill("SIGTERM");
        const done = await Promise.race([this.exited, sleep(10000).then(() => null)]);
        if (done === null) {
            this.proc.kill("SIGKILL");
            await Promise.race([this.exited, sleep(5000)]);
        }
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
    const notCert = path.join(dir, "notes.txt");
    fs.writeFileSync(notCert, "these are my notes, not a certificate\n");
    // A PEM certificate's first line, and then more than the server takes.
    const bigFile = path.join(dir, "big.crt");
    fs.writeFileSync(bigFile, "-----BEGIN CERTIFICATE-----\n" + "A".repeat(2 * 1024 * 1024) + "\n");
    return { ca, srv, notCert, bigFile };
}

// rsyslogd as the remote server: plain TCP and UDP on one port, TLS with the
// tests' certificate on another; it writes each message's fields as a line.
async function startReceiver(dir, certs) {
    const plain = await freePort();
    let tls = await freePort();
    while (tls === plain) {
        tls = await freePort();
    }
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
        `action(type="omfile" file=${q(out)} template="fields")`,
        "",
    ].join("\n");
    const confFile = path.join(dir, "rsyslog.conf");
    fs.writeFileSync(confFile, conf);
    const child = new Child(
        "rsyslogd",
        ["/usr/sbin/rsyslogd", "-n", "-f", confFile, "-i", path.join(dir, "rsyslogd.pid")],
        path.join(dir, "rsyslogd.log")
    );
    await waitUntil("rsyslogd to listen", async () => {
        if (!child.running()) {
            throw new Error("rsyslogd ended at start:\n" + child.tail());
        }
        return (await accepts(plain)) && (await accepts(tls));
    });
    return {
        child,
        plain,
        tls,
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
    const ok = (what) => console.log("ok " + ++step + " - " + what);

    try {
        fs.rmSync(path.dirname(kPackageRoot), { recursive: true, force: true });
        run([args.cmake, "--install", args["build-dir"], "--prefix", kPackageRoot]);
        const certs = makeCerts(work);
        const receiver = await startReceiver(work, certs);
        children.push(receiver.child);
        const passwordFile = path.join(work, "password");
        fs.writeFileSync(passwordFile, kPassword + "\n", { mode: 0o600 });
        const server = await startServer(outDir, passwordFile);
        children.push(server.child);
        ok("the package, rsyslogd and webapi-server are up");

        browser = await chromium.launch({ executablePath: process.env.ORVANEL_CHROMIUM || "/usr/bin/chromium" });
        const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, acceptDownloads: true });
        const page = await context.newPage();
        page.setDefaultTimeout(kBoundMs);
        // The server's Content-Security-Policy allows no inline script or
        // style: the page must not need any.
        page.on("console", (msg) => {
            if (msg.type() === "error" && /Content.Security.Policy|Refused to/i.test(msg.text())) {
                pageErrors.push(msg.text());
            }
        });
        page.on("pageerror", (error) => pageErrors.push(String(error)));

        // Log in with the keyboard alone: the password field has the focus.
        const served = await page.goto(server.base + "/");
        assert.match(served.headers()["content-security-policy"] || "", /default-src 'self'/);
        await page.locator("#login-section").waitFor({ state: "visible" });
        await page.keyboard.type("not the password");
        await page.keyboard.press("Enter");
        await page.locator("#login-error", { hasText: "Wrong password." }).waitFor();
        assert.equal(await page.evaluate(() => document.activeElement.id), "password");
        await page.fill("#password", "");
        await page.keyboard.type(kPassword);
        await page.keyboard.press("Enter");
        await page.locator("#app").waitFor({ state: "visible" });
        await loggedInForm(page);
        ok("a wrong password is refused; the right one, typed and entered, opens the form");

        // The package's defaults, from get; TLS cannot be had over UDP.
        const defaults = await formState(page);
        assert.equal(defaults.protocol, "udp");
        assert.equal(await page.isDisabled("#ssl"), true, "TLS is off limits over UDP");
        await page.check("#protocol-tcp");
        assert.equal(await page.isDisabled("#ssl"), false, "TLS can be had over TCP");
        ok("the form shows get's values; TLS is disabled for UDP only");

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

        await page.click("#save");
        const savedResult = await resultOf(page, "save-result");
        assert.ok(savedResult.ok, "Save: " + savedResult.text);
        await page.locator("#service-state", { hasText: "The client service is running" }).waitFor();
        // The client service now forwards the records of the applications
        // chosen: one from Norvel arrives, one from Tessik does not.
        const socket = path.join(kPackageRoot, "var/run/client.sock");
        await waitUntil("the client service's socket", () => fs.existsSync(socket));
        const token = "browser-" + process.pid + "-" + Date.now();
        run(["/usr/bin/logger", "-u", socket, "-t", "Tessik", token + "-filtered"]);
        run(["/usr/bin/logger", "-u", socket, "-t", "Norvel", token + "-forwarded"]);
        await waitUntil("the forwarded record", () => receiver.lines(token + "-forwarded").length > 0);
        assert.deepEqual(receiver.lines(token + "-filtered"), [], "a record of an application not chosen");
        ok("Save stores the settings, the service runs and forwards what the filters let through");

        await page.screenshot({ path: path.join(outDir, "admin-page.png"), fullPage: true });

        await page.reload();
        await loggedInForm(page);
        const { serverType, ...stored } = saved;
        assert.deepEqual(await formState(page), stored);
        ok("after a reload the form shows the saved values");

        // Refusals are named by the control that caused them, and change
        // nothing that was stored.
        const kRefusals = [
            { what: "a port that is no number", action: "save", change: { port: "5x14" },
              slot: "port-error", text: /^Port refused: enter a whole number\.$/ },
            { what: "a port above 65535", action: "save", change: { port: "70000" },
              slot: "port-error", text: /^Port refused: it must lie between 0 and 65535\.$/ },
            { what: "TLS before a CA certificate is installed", action: "save", change: { ssl: true },
              slot: "ssl-error", text: /^TLS refused: no CA certificate is installed/ },
            { what: "a port that is no number, in a test", action: "test", change: { port: "" },
              slot: "port-error", text: /^Port refused: enter a whole number\.$/ },
            { what: "a server name that does not resolve", action: "test",
              change: { server: "no-such-host.invalid", serverType: "fqdn" },
              slot: "test-result", text: /^The test message was not sent/ },
        ];
        const kSummaries = { save: ["save-result", "Nothing was saved: "], test: ["test-result", "No test message was sent: "] };
        for (const c of kRefusals) {
            await fill(page, c.change);
            await page.click("#" + c.action);
            const slot = page.locator("#" + c.slot);
            await slot.filter({ hasText: c.text }).waitFor();
            if (c.slot.endsWith("-error")) {
                const field = c.slot.replace(/-error$/, "");
                assert.equal(await page.getAttribute("#" + field, "aria-invalid"), "true", c.what);
                assert.equal(await page.evaluate(() => document.activeElement.id), field, c.what + ": focus");
                const [resultId, prefix] = kSummaries[c.action];
                const summary = await resultOf(page, resultId);
                assert.ok(!summary.ok && summary.text.startsWith(prefix), c.what + ": " + summary.text);
            }
            await page.reload();
            await loggedInForm(page);
            assert.deepEqual(await formState(page), stored, c.what + " changed the stored settings");
            ok("refused and named next to its control: " + c.what);
        }

        // The CA certificate: a file that is none is refused, the test's CA
        // is installed, and Test over TLS then verifies the receiver with it.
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
        await fill(page, { port: String(receiver.tls), protocol: "tcp", ssl: true });
        const before = receiver.lines(kTestMessage).length;
        await page.click("#test");
        const tlsTest = await resultOf(page, "test-result");
        assert.ok(tlsTest.ok, "Test over TLS: " + tlsTest.text);
        await waitUntil("the test message over TLS", () => receiver.lines(kTestMessage).length > before);
        ok("a file that is no certificate and one too large are refused; the test's CA is installed and verifies the receiver over TLS");

        const [download] = await Promise.all([page.waitForEvent("download"), page.click("#download")]);
        assert.equal(download.suggestedFilename(), "ca.crt");
        const downloaded = path.join(outDir, "downloaded-ca.crt");
        await download.saveAs(downloaded);
        const bytes = fs.readFileSync(downloaded, "utf8");
        assert.ok(bytes.startsWith("-----BEGIN CERTIFICATE-----\n"), "a PEM certificate: " + bytes.slice(0, 60));
        run(["openssl", "x509", "-noout", "-in", downloaded]);
        assert.equal(bytes, fs.readFileSync(path.join(kConfDir, "keys/ca.crt"), "utf8"));
        await page.locator("#download-result.ok").waitFor();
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
        const width = await page.evaluate(() => document.documentElement.scrollWidth);
        assert.ok(width <= 360, "the page is " + width + " px wide at a width of 360 px");
        await page.screenshot({ path: path.join(outDir, "admin-page-360.png"), fullPage: true });
        ok("every control has a label; the page fits 360 px");

        // Logout ends the session: the page asks for the password again and
        // the old token opens nothing.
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
        await page.reload();
        await page.locator("#login-section").waitFor({ state: "visible" });
        ok("logout ends the session");

        assert.deepEqual(pageErrors, [], "errors in the page");
        ok("no script error and no Content-Security-Policy violation in the page");
        await browser.close();
        browser = null;
    } catch (error) {
        console.log("not ok " + ++step + " - " + (error && error.stack ? error.stack : error));
        for (const child of children) {
            console.log("--- " + child.name + " (" + child.logFile + ")\n" + child.tail());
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
