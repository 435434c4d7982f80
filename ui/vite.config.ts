import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { fileURLToPath } from "node:url";

// The kit gallery and test harness page exist only outside production builds.
export default defineConfig(({ mode }) => ({
  plugins: [
    react({
      babel: {
        plugins: ["@lingui/babel-plugin-lingui-macro", fileURLToPath(new URL("./tools/urlsafe-message-ids.cjs", import.meta.url))],
      },
    }),
    tailwindcss(),
  ],
  resolve: {
    // The application icon is drawn once, among the program's resources.
    alias: { "@resources": fileURLToPath(new URL("../resources", import.meta.url)) },
  },
  server: { fs: { allow: [".", "../resources"] } },
  build: {
    outDir: mode === "production" ? "dist" : `dist-${mode}`,
    emptyOutDir: true,
    assetsInlineLimit: 0,
    // The interface's scripts are read from the program itself, not over a
    // network, so a large chunk costs nothing worth warning about.
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      input: {
        index: fileURLToPath(new URL("./index.html", import.meta.url)),
        ...(mode === "production" ? {} : { gallery: fileURLToPath(new URL("./gallery.html", import.meta.url)) }),
      },
    },
  },
  preview: { host: "127.0.0.1", strictPort: true },
}));
