// The person's keys reach the agent in the order they were typed. Writes run
// on the app's pool of threads, so two writes on their way at once can land
// swapped (a command typed quickly arrived garbled); one write is on its way
// at a time, and the keys typed meanwhile go together in the next one once
// its answer is in, failed or not.
export function keysInOrder(send: (data: string) => Promise<unknown>): (data: string) => void {
  let waiting = "";
  let writing = false;
  const drain = async () => {
    writing = true;
    while (waiting) {
      const data = waiting;
      waiting = "";
      await send(data).catch(() => undefined);
    }
    writing = false;
  };
  return (data) => {
    waiting += data;
    if (!writing) void drain();
  };
}
