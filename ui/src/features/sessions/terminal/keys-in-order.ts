// The person's keys reach the agent in the order they were typed. Writes run
// on the app's pool of threads, so two writes on their way at once can land
// swapped (a command typed quickly arrived garbled); one write is on its way
// at a time and the next waits for its answer, failed or not.
export function keysInOrder(send: (data: string) => Promise<unknown>): (data: string) => void {
  let previous: Promise<unknown> = Promise.resolve();
  return (data) => {
    previous = previous.then(() => send(data)).catch(() => undefined);
  };
}
