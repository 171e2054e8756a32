// The oracle of the open_link tests: what a WHATWG URL parser makes of each text of a JSON list
// (argument: the list's file); prints one JSON list of {ok, protocol, username, hostname}.
const fs = require("fs");
const inputs = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
const out = inputs.map((text) => {
  try {
    const u = new URL(text);
    return { ok: true, protocol: u.protocol, username: u.username, hostname: u.hostname };
  } catch {
    return { ok: false };
  }
});
process.stdout.write(JSON.stringify(out));
