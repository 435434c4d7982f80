// A request that got no answer at all (no connection, the server down, the
// desktop bridge gone). Only this reads as "could not reach": a type error
// from a fault in the interface's own code is not a network failure.
export class NetworkError extends TypeError {
  override name = "NetworkError";
}

export const isNetworkFailure = (failure: unknown): failure is NetworkError => failure instanceof NetworkError;

// fetch, with its rejection for a request that never got an answer made a
// NetworkError; an abort stays an abort.
export async function fetchAnswer(input: string, init?: RequestInit): Promise<Response> {
  try {
    return await fetch(input, init);
  } catch (failure) {
    if (init?.signal?.aborted || (failure instanceof DOMException && failure.name === "AbortError")) throw failure;
    throw new NetworkError(failure instanceof Error ? failure.message : String(failure));
  }
}
