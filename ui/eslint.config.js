import tseslint from "typescript-eslint";

// Layering: api/ and data/ hold no React and know nothing above them; kit/
// knows no feature or screen.
const react = ["react", "react/*", "react-dom", "react-dom/*", "@lingui/react", "@lingui/react/*", "@radix-ui/*", "lucide-react"];
const above = (...layers) => layers.flatMap((layer) => [`**/${layer}`, `**/${layer}/**`]);

export default tseslint.config(
  { ignores: ["dist", "dist-*", "node_modules", "src/i18n/compiled"] },
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: { parser: tseslint.parser },
    plugins: { "@typescript-eslint": tseslint.plugin },
  },
  {
    files: ["src/api/**/*.{ts,tsx}", "src/data/**/*.{ts,tsx}"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          paths: react.filter((p) => !p.includes("*")).map((name) => ({ name, message: "api/ and data/ hold no React." })),
          patterns: [
            { group: react, message: "api/ and data/ hold no React." },
            { group: above("kit", "features", "app", "i18n", "gallery"), message: "api/ and data/ depend on nothing above them." },
          ],
        },
      ],
    },
  },
  {
    files: ["src/kit/**/*.{ts,tsx}"],
    rules: {
      "no-restricted-imports": [
        "error",
        { patterns: [{ group: above("features", "app", "gallery"), message: "The kit knows no feature or screen." }] },
      ],
    },
  },
);
