// Node's own WHATWG URL parser as the oracle for the update addresses: each
// argument is an address in hex (UTF-8); each output line is
// "invalid" or "<host> <port> <path>" (an empty port as "-").
for (const hex of process.argv.slice(2)) {
  const text = Buffer.from(hex, 'hex').toString('utf8');
  let line;
  try {
    const url = new URL(text);
    line = `${url.hostname} ${url.port === '' ? '-' : url.port} ${url.pathname}`;
  } catch {
    line = 'invalid';
  }
  process.stdout.write(line + '\n');
}
