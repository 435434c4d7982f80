// The shapes the providers commands answer, as the screens read them.

export type RoleWord = "agent" | "image" | "media";
export const ROLE_WORDS: RoleWord[] = ["agent", "image", "media"];

export interface Failure {
  kind: string;
  message: string;
  status?: number | null;
  resetAt?: number | null;
  at?: number | null;
}

export interface ProviderRow {
  id: string;
  kind: string;
  name: string;
  auth?: string | null;
  baseUrl: string | null;
  apiStyle?: string | null;
  last4: string | null;
  status: string;
  addedAt: number;
  keyAt?: number | null;
  testedAt: number | null;
  lastError: Failure | null;
  can: string[];
  usedFor: string[];
  models: string[];
  imageModels: string[];
  connectsTo: string;
}

export interface CatalogRow {
  id: string;
  name: string;
  mono: string;
  group: string;
  proto: string;
  how: string;
  base: string;
  keyHint: string;
  keyUrl: string;
  needsKey: boolean;
  can: string[];
  later: string[];
  image: string | null;
}

export interface SignInRow {
  id: string;
  name: string;
  mono: string;
  unofficial: boolean;
  host: string;
}

export interface RoleSetting {
  provider: string;
  model: string | null;
  shape: string | null;
}

export interface ProvidersState {
  providers: ProviderRow[];
  roles: Partial<Record<RoleWord, RoleSetting | null>>;
  catalog: CatalogRow[];
  signIns: SignInRow[];
  store: string;
}

export type TestAnswer =
  | { draft: string; ok: true; models: string[]; imageModels: string[]; last4: string | null }
  | { draft: string; ok: false; failure: Failure; last4: string | null };

export interface CodexLimits {
  usedPercent: number | null;
  windowMins: number | null;
  resetsAt: number | null;
}

export interface CodexStatus {
  found: boolean;
  path: string | null;
  version: string | null;
  signedIn: boolean;
  account: string | null;
  plan: string | null;
  limits: CodexLimits | null;
  error: string | null;
}

export interface AgentChoices {
  choices: { id: string; recordId: string; label: string; auth: string }[];
  signIns: SignInRow[];
}

// What `provider://signin` carries.
export interface SignInEvent {
  flow: string;
  provider: string;
  kind: string;
  url?: string;
  code?: string;
  instructions?: string;
  id?: string;
  message?: string;
  placeholder?: string;
  secret?: boolean;
}

export const isSignIn = (row: Pick<ProviderRow, "auth">) => row.auth === "signin";
export const isCodex = (row: Pick<ProviderRow, "kind">) => row.kind === "codex";

// The providers side sheets a screen or another sheet opens; the parent is
// the sheet it opens from.
export interface ProviderSheets {
  add: (parent?: string) => void;
  catalog: (row: CatalogRow, parent?: string) => void;
  custom: (parent?: string) => void;
  codex: (manage: boolean, parent?: string) => void;
  signIn: (row: SignInRow, parent?: string) => void;
  // A provider's own details: Codex, a sign-in or any other.
  open: (row: ProviderRow, parent?: string) => void;
  remove: (row: ProviderRow, parent?: string) => void;
  signOut: (row: ProviderRow, parent?: string) => void;
  role: (role: RoleWord) => void;
}
