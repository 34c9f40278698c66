// The page's calls to qv70d's JSON API, with the access token when one is set.

const tokenKey = "qv70-token";

// A token given in the address (#token=...) is kept for this tab only and
// taken out of the address, so it does not stay in the history or a bookmark.
// Returns whether the address held one.
export function takeTokenFromAddress() {
    const match = /(?:^#|&)token=([^&]*)/.exec(location.hash);
    if (!match) return false;
    sessionStorage.setItem(tokenKey, decodeURIComponent(match[1]));
    history.replaceState(null, "", location.pathname + location.search);
    return true;
}

export function hasToken() {
    return Boolean(sessionStorage.getItem(tokenKey));
}

export function setToken(token) {
    sessionStorage.setItem(tokenKey, token);
}

function authHeaders() {
    const token = sessionStorage.getItem(tokenKey);
    return token ? { Authorization: "Bearer " + token } : {};
}

// A failed call: code is the API's error code ("busy", "no-paper",
// "unauthorized" ...) or "network" when no answer came.
export class ApiError extends Error {
    constructor(status, code, message) {
        super(message);
        this.status = status;
        this.code = code;
    }
}

async function errorOf(response) {
    let code = "http-" + response.status;
    let message = response.statusText;
    try {
        const body = await response.json();
        if (body && typeof body.error === "string") code = body.error;
        if (body && typeof body.message === "string") message = body.message;
    } catch {
        // not JSON: keep the status line
    }
    return new ApiError(response.status, code, message);
}

async function call(method, path, body) {
    const options = { method, headers: authHeaders(), cache: "no-store" };
    if (body !== undefined) {
        options.headers["Content-Type"] = "application/json";
        options.body = JSON.stringify(body);
    }
    let response;
    try {
        response = await fetch(path, options);
    } catch (e) {
        throw new ApiError(0, "network", "The scanner cannot be reached: " + e.message);
    }
    if (!response.ok) throw await errorOf(response);
    return response;
}

export async function getScanner() {
    return (await call("GET", "/api/scanner")).json();
}

export async function startJob(settings) {
    return (await call("POST", "/api/jobs", settings)).json();
}

export async function getJob(id) {
    return (await call("GET", "/api/jobs/" + encodeURIComponent(id))).json();
}

// Reads the job's event stream (the job scans while it is read) and calls
// onStatus with every status it carries; returns the last one. fetch rather
// than EventSource, so that the token goes in a header.
export async function followJob(id, onStatus) {
    const response = await call("GET", "/api/jobs/" + encodeURIComponent(id) + "/events");
    const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
    let buffer = "";
    let last = null;
    for (;;) {
        let chunk;
        try {
            chunk = await reader.read();
        } catch (e) {
            throw new ApiError(0, "network", "The connection to the scanner broke: " + e.message);
        }
        if (chunk.done) break;
        buffer += chunk.value;
        let end;
        while ((end = buffer.indexOf("\n\n")) >= 0) {
            const event = buffer.slice(0, end);
            buffer = buffer.slice(end + 2);
            const data = event
                .split("\n")
                .filter((line) => line.startsWith("data:"))
                .map((line) => line.slice(5).trim())
                .join("\n");
            if (!data) continue;
            const status = JSON.parse(data);
            if (status.id === undefined) continue;
            last = status;
            onStatus(status);
        }
    }
    // A stream that ended without a final state: ask for it.
    if (!last || last.state === "scanning") last = await getJob(id);
    return last;
}

export async function cancelJob(id) {
    await call("DELETE", "/api/jobs/" + encodeURIComponent(id));
}

// A result file of a finished job, as a Blob. url comes from the job's results.
export async function getResult(url) {
    if (!url.startsWith("/api/jobs/")) throw new ApiError(0, "bad-url", "Unexpected result address");
    return (await call("GET", url)).blob();
}

// The session of pages: its document, and the changes to it (each answers
// with the session as it is then).
export async function getSession() {
    return (await call("GET", "/api/session")).json();
}

export async function addToSession(jobId) {
    return (await call("POST", "/api/session/pages", { job: jobId })).json();
}

export async function turnPage(id, quarters) {
    return (await call("POST", "/api/session/pages/" + encodeURIComponent(id) + "/turn", { quarters })).json();
}

export async function orderPages(ids) {
    return (await call("POST", "/api/session/order", { pages: ids })).json();
}

export async function removePage(id) {
    return (await call("DELETE", "/api/session/pages/" + encodeURIComponent(id))).json();
}

export async function clearSession() {
    return (await call("DELETE", "/api/session")).json();
}

export async function getPageImage(url) {
    if (!url.startsWith("/api/session/pages/")) throw new ApiError(0, "bad-url", "Unexpected page address");
    return (await call("GET", url)).blob();
}

export async function sessionDocument(format) {
    return (await call("POST", "/api/session/document", { format })).blob();
}

// The document found on the glass in a finished preview: { area } or an
// ApiError "no-document".
export async function findDocument(jobId) {
    return (await call("GET", "/api/jobs/" + encodeURIComponent(jobId) + "/document")).json();
}
